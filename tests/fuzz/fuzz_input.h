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
    // n bytes: the input's next bytes repeated (zeros when none are left).
    std::vector<uint8_t> Fill(size_t n, size_t take) {
        std::vector<uint8_t> seed;
        for (size_t i = 0; i < take && pos_ < size_; ++i) seed.push_back(data_[pos_++]);
        std::vector<uint8_t> out(n, 0);
        if (!seed.empty())
            for (size_t i = 0; i < n; ++i) out[i] = (uint8_t)(seed[i % seed.size()] + (i / seed.size()) * 131);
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
    for (int i = 0; i < n; ++i) s += (char)sim::cell(col + i, row).ch;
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
