// Assertions on the simulated PC's text screen shared by the program tests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "machine/sim/sim.h"

// The column where CenterLine starts a text.
inline int Centred(const std::string& text) { return 41 - (int)text.size() / 2; }

// Every cell of text at (col, row) in fg on bg; blanks are checked by background only.
inline void ExpectText(int col, int row, const std::string& text, int fg, int bg) {
    for (size_t i = 0; i < text.size(); ++i) {
        sim::Cell c = sim::cell(col + (int)i, row);
        EXPECT_EQ(c.ch, (uint8_t)text[i]) << "at (" << col + i << ", " << row << ") of \"" << text << "\"\n"
                                          << sim::ScreenDump();
        if (text[i] != ' ') EXPECT_EQ(c.fg, fg) << "foreground at (" << col + i << ", " << row << ")";
        EXPECT_EQ(c.bg, bg) << "background at (" << col + i << ", " << row << ")";
    }
}
