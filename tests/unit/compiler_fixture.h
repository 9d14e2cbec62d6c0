// SPDX-License-Identifier: GPL-3.0-or-later
// What the compiler's unit tests share: a simulated PC with a stub and a
// screen file on C:, the form typed as a user would (cell checks in
// screen_expect.h).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/console.h"
#include "compiler/form.h"
#include "machine/sim/sim.h"
#include "tests/unit/screen_expect.h"

namespace cmptest {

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

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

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
