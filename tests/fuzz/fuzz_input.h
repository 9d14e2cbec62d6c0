// SPDX-License-Identifier: GPL-3.0-or-later
// What the fuzz targets share: the fuzzer's bytes read as a stream of
// choices, and a check that stops the run with a message when a promised
// property does not hold.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "machine/sim/sim.h"

namespace fuzz {

// The programs wait out their delays by polling the timer.  Targets that
// check what is shown, loaded and kept, not how long it takes, let each
// timer read cost 1 ms of virtual time rather than 5 us: the same waits in
// 1/200 of the polls, each at most 4 ms longer.
constexpr uint32_t WaitTimerReadUs = 1000;

// Ends a run with the simulated PC reset, so that the run frees all it
// allocated: libFuzzer takes a run that leaves more allocations than it freed
// for a possible leak and runs it a second time to see.
struct ResetAtEnd {
    ~ResetAtEnd() { sim::Reset(); }
};

// The input as choices; past its end every choice reads as 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t Word() { return (uint16_t)(Byte() | Byte() << 8); }
    uint32_t Below(uint32_t n) {  // 0..n-1
        if (n <= 1) return 0;
        uint32_t v = n <= 256 ? Byte() : n <= 65536 ? Word() : (uint32_t)Word() << 16 | Word();
        return v % n;
    }
    bool Flag() { return Byte() & 1; }
    size_t Left() const { return size_ - pos_; }
    std::vector<uint8_t> Rest() {
        std::vector<uint8_t> r(data_ + pos_, data_ + size_);
        pos_ = size_;
        return r;
    }
    // n bytes: the input's next bytes repeated, each round 131 more (zeros
    // when none are left).  The copying loop is no choice of the fuzzer's and
    // stays inside out, so it carries neither coverage hooks nor address
    // checks: they cost more than the copy itself.
    __attribute__((no_sanitize("coverage", "address"))) std::vector<uint8_t> Fill(size_t n, size_t take) {
        size_t k = take < size_ - pos_ ? take : size_ - pos_;
        const uint8_t* seed = data_ + pos_;
        pos_ += k;
        std::vector<uint8_t> out(n, 0);
        if (k == 0) return out;
        uint8_t* o = out.data();
        uint8_t add = 0;
        for (size_t i = 0, j = 0; i < n; ++i) {
            o[i] = (uint8_t)(seed[j] + add);
            if (++j == k) j = 0, add = (uint8_t)(add + 131);
        }
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

[[noreturn]] inline void Fail(const std::string& what, const std::string& detail = "") {
    fprintf(stderr, "\n*** property broken: %s\n%s\n", what.c_str(), detail.c_str());
    fprintf(stderr, "%s\n", sim::ScreenDump().c_str());
    abort();
}

inline void Check(bool ok, const std::string& what, const std::string& detail = "") {
    if (!ok) Fail(what, detail);
}

// The text of n cells from (col, row), as code page 437 bytes.
inline std::string Cells(int col, int row, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (char)sim::ScreenCell(col + i, row).ch;
    return s;
}

// The message centred on a row (column 41 - length / 2) as the forms draw it.
inline bool CentredOn(int row, const std::string& msg) {
    int col = 41 - (int)msg.size() / 2;
    return Cells(col, row, (int)msg.size()) == msg;
}

inline std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    return s;
}

}  // namespace fuzz
