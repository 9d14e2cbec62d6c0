// What the compiler's unit tests share: a simulated PC with a stub and a
// screen file on C:, the form typed as a user would, and cell checks.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "compiler/form.h"
#include "machine/sim/sim.h"

namespace cmptest {

constexpr int Black = 0, Blue = 1, Red = 4, LightGray = 7, LightCyan = 11, Yellow = 14, White = 15;
constexpr uint8_t Attr(int fg, int bg) { return (uint8_t)(bg << 4 | fg); }

// Deterministic contents that differ from file to file.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    uint32_t s = 0x9E3779B9u * (seed + 1u);
    for (size_t i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        b[i] = (uint8_t)(s >> 24);
    }
    return b;
}
inline std::vector<uint8_t> Stub(uint8_t seed = 1) { return Pattern(5712, seed); }
inline std::vector<uint8_t> Screen(uint8_t seed = 2, size_t size = 64775) { return Pattern(size, seed); }

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Entries {
    std::string name = "PIC.SCR";
    std::string answers = "ynyn";
    std::string delay = "100";
};

// Name, four answers and delay, each ended as the entry needs.
inline std::string FormKeys(const Entries& e = Entries()) { return e.name + "\r" + e.answers + e.delay + "\r"; }

inline sim::Outcome RunCompiler() {
    return sim::Run([] { RunProgram(CompilerMain); });
}

// The text of n cells from (col, row), as code page 437 bytes.
inline std::string Cells(int col, int row, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (char)sim::cell(col + i, row).ch;
    return s;
}

// Cells from (col, row) hold text in the attribute fg on bg.
inline ::testing::AssertionResult CellsAre(int col, int row, const std::string& text, int fg, int bg) {
    for (size_t i = 0; i < text.size(); ++i) {
        sim::Cell c = sim::cell(col + (int)i, row);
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
    sim::Pos p = sim::cursor();
    if (p.col == col && p.row == row) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cursor at (" << p.col << "," << p.row << "), expected (" << col << ","
                                         << row << ")\n"
                                         << sim::ScreenDump();
}

inline std::string Repeat(char c, int n) { return std::string((size_t)n, c); }

// A blank run with a stub and PIC.SCR in C:\ and room on the drive.
class CompilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::PutFile("C:\\TVR_EXE.EXE", Stub());
        sim::PutFile("C:\\PIC.SCR", Screen());
        sim::SetDiskFree('C', 1000);
    }
};

}  // namespace cmptest
