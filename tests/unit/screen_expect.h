// SPDX-License-Identifier: GPL-3.0-or-later
// Assertions on the simulated PC's text screen shared by the program tests:
// the colours of the text attribute, cell contents and the centring rule.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "common/forms.h"  // the text colours, Color
#include "machine/sim/sim.h"

constexpr uint8_t Attr(int fg, int bg) { return (uint8_t)(bg << 4 | fg); }

// The column where CenterLine starts a text.
inline int Centred(const std::string& text) { return 41 - (int)text.size() / 2; }

// The text of n cells from (col, row), as code page 437 bytes.
inline std::string Cells(int col, int row, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (char)sim::ScreenCell(col + i, row).ch;
    return s;
}

// Every cell of text at (col, row) in fg on bg; blanks are checked by background only.
inline void ExpectText(int col, int row, const std::string& text, int fg, int bg) {
    for (size_t i = 0; i < text.size(); ++i) {
        sim::Cell c = sim::ScreenCell(col + (int)i, row);
        EXPECT_EQ(c.ch, (uint8_t)text[i]) << "at (" << col + i << ", " << row << ") of \"" << text << "\"\n"
                                          << sim::ScreenDump();
        if (text[i] != ' ') {
            EXPECT_EQ(c.fg, fg) << "foreground at (" << col + i << ", " << row << ")";
        }
        EXPECT_EQ(c.bg, bg) << "background at (" << col + i << ", " << row << ")";
    }
}

// Cells from (col, row) hold text in the attribute fg on bg, blanks included.
inline ::testing::AssertionResult CellsAre(int col, int row, const std::string& text, int fg, int bg) {
    for (size_t i = 0; i < text.size(); ++i) {
        sim::Cell c = sim::ScreenCell(col + (int)i, row);
        if (c.ch != (uint8_t)text[i] || c.attr != Attr(fg, bg))
            return ::testing::AssertionFailure()
                   << "cell (" << col + i << "," << row << ") holds " << (int)c.ch << " in " << std::hex
                   << (int)c.attr << ", expected " << std::dec << (int)(uint8_t)text[i] << " in " << std::hex
                   << (int)Attr(fg, bg) << std::dec << "\n"
                   << sim::ScreenDump();
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult CursorAt(int col, int row) {
    sim::Pos p = sim::Cursor();
    if (p.col == col && p.row == row) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cursor at (" << p.col << "," << p.row << "), expected (" << col << ","
                                         << row << ")\n"
                                         << sim::ScreenDump();
}

inline std::string Repeat(char c, int n) { return std::string((size_t)n, c); }
