// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up of the tvr tests: a scratch folder and pictures made in it.
#pragma once
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tools/tvr/picture.h"
#include "tools/tvr/screen.h"

namespace tvrtest {

namespace fs = std::filesystem;

class Scratch : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("tvr-test-" + std::to_string(::getpid()) + "-" + t->test_suite_name() + "-" +
                                           t->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(dir, ec);
    }
    fs::path At(const std::string& name) const { return dir / name; }

    static std::vector<uint8_t> Bytes(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    static void Put(const fs::path& p, const std::vector<uint8_t>& b) {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write((const char*)b.data(), (std::streamsize)b.size());
    }
    // RGB pixels through stb_image (any format it reads).
    static std::vector<uint8_t> ReadRgb(const fs::path& p, int& w, int& h) {
        int n = 0;
        uint8_t* d = stbi_load(p.c_str(), &w, &h, &n, 3);
        if (!d) return {};
        std::vector<uint8_t> v(d, d + (size_t)w * h * 3);
        stbi_image_free(d);
        return v;
    }
};

// A smooth gradient with noise, like a photograph: far more than 256 colours.
inline std::vector<uint8_t> Photo(int w, int h, uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-10, 10);
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double fx = (double)x / w, fy = (double)y / h;
            double v[3] = {255 * fx, 255 * fy, 127 + 120 * std::sin(6.28 * (fx + fy))};
            for (int k = 0; k < 3; ++k)
                rgb[((size_t)y * w + x) * 3 + k] = (uint8_t)std::clamp((int)v[k] + noise(rng), 0, 255);
        }
    return rgb;
}

// A screen file whose picture uses `colours` entries with components up to
// `brightest` (reached), every pixel row different.
inline tvr::Screen TestScreen(int colours, uint8_t brightest, uint32_t seed = 3) {
    std::mt19937 rng(seed);
    tvr::Screen s;
    for (int c = 0; c < colours; ++c)
        for (int k = 0; k < 3; ++k) s.palette[c * 3 + k] = (uint8_t)(rng() % (brightest + 1u));
    s.palette[1] = brightest;
    for (size_t i = 0; i < tvr::VisibleBytes; ++i) s.pixels[i] = (uint8_t)((i * 7 + i / 320) % colours);
    return s;
}

// A stand-in for a player stub: `size` bytes (the raw stub's 5712 unless
// told) with an MZ header whose image is the whole file, the rest random.
inline std::vector<uint8_t> FakeStub(uint32_t seed = 5, size_t size = tvr::StubBytes) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> stub(size);
    for (auto& b : stub) b = (uint8_t)rng();
    // MZ, bytes in the last page, pages, no relocations, a 2-paragraph header.
    const uint8_t header[10] = {'M', 'Z', (uint8_t)(size % 512), (uint8_t)(size % 512 >> 8), (uint8_t)((size + 511) / 512),
                                (uint8_t)((size + 511) / 512 >> 8), 0, 0, 2, 0};
    std::memcpy(stub.data(), header, sizeof header);
    return stub;
}

// A BMP of 8-bit (or 4-bit) colour numbers coded as runs: the headers, the
// palette, then the pixel codes as given.
inline std::vector<uint8_t> RleBmp(int w, int h, int bpp, const std::vector<tvr::Rgb>& palette, const std::vector<uint8_t>& codes) {
    std::vector<uint8_t> b;
    auto u16 = [&](uint32_t v) { b.push_back((uint8_t)v); b.push_back((uint8_t)(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    uint32_t pixelsAt = 14 + 40 + (uint32_t)palette.size() * 4;
    b.push_back('B');
    b.push_back('M');
    u32(pixelsAt + (uint32_t)codes.size());
    u32(0);
    u32(pixelsAt);
    u32(40);
    u32((uint32_t)w);
    u32((uint32_t)h);
    u16(1);
    u16((uint32_t)bpp);
    u32(bpp == 8 ? 1 : 2);  // RLE8 or RLE4
    u32((uint32_t)codes.size());
    u32(2835);
    u32(2835);
    u32((uint32_t)palette.size());
    u32(0);
    for (const tvr::Rgb& c : palette) b.insert(b.end(), {c[2], c[1], c[0], 0});
    b.insert(b.end(), codes.begin(), codes.end());
    return b;
}

// The colour numbers coded as RLE8: runs of equal numbers, other stretches
// as they are (three or more), end of row and end of picture.
inline std::vector<uint8_t> Rle8(const std::vector<uint8_t>& index, int w, int h) {
    std::vector<uint8_t> c;
    for (int y = h - 1; y >= 0; --y) {  // bottom row first
        const uint8_t* row = &index[(size_t)y * w];
        for (int x = 0; x < w;) {
            int run = 1;
            while (x + run < w && run < 255 && row[x + run] == row[x]) ++run;
            if (run >= 2 || w - x < 3) {
                c.insert(c.end(), {(uint8_t)run, row[x]});
                x += run;
                continue;
            }
            int n = 0;
            while (x + n < w && n < 255 && (x + n + 1 >= w || row[x + n + 1] != row[x + n])) ++n;
            if (n < 3) n = std::min(3, w - x);
            c.insert(c.end(), {0, (uint8_t)n});
            c.insert(c.end(), row + x, row + x + n);
            if (n % 2) c.push_back(0);
            x += n;
        }
        c.insert(c.end(), {0, 0});
    }
    c.insert(c.end(), {0, 1});
    return c;
}

// A BMP of 1, 4 or 8-bit colour numbers as they are (no compression),
// rows bottom first unless topDown.
inline std::vector<uint8_t> PlainBmp(int w, int h, int bpp, const std::vector<tvr::Rgb>& palette,
                                     const std::vector<uint8_t>& index, bool topDown = false) {
    const size_t stride = ((size_t)w * bpp + 31) / 32 * 4;
    std::vector<uint8_t> pixels(stride * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t bit = (size_t)x * bpp;
            pixels[(topDown ? y : h - 1 - y) * stride + bit / 8] |=
                (uint8_t)(index[(size_t)y * w + x] << (8 - bpp - bit % 8));
        }
    std::vector<uint8_t> b = RleBmp(w, topDown ? -h : h, bpp, palette, pixels);
    b[30] = 0;  // no compression
    return b;
}

}  // namespace tvrtest
