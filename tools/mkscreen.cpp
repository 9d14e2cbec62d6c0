// SPDX-License-Identifier: GPL-3.0-or-later
// mkscreen: deterministic screen files (768-byte palette + 64007-byte pixel
// block) for tests and the demo.
//
//   mkscreen OUT.SCR [--seed N] [--colors N] [--max M] [--above63 K]
//                    [--bright-unused] [--pattern bars|noise|demo] [--size BYTES]
//
// Colours 0..N-1 are used by the picture (every one of them at least once);
// their components lie in 0..M with M reached; --above63 K puts K used
// components above 63 (64..255); --bright-unused makes every unused entry
// 63,63,63.  The 7 bytes behind the picture are colour 0.  --size writes only
// the first BYTES bytes (or pads with zeros).  Prints the figures a viewer
// should report: colors maxRed maxGreen maxBlue (each capped at 63).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rng {
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
};

void Demo(std::vector<uint8_t>& pal, std::vector<uint8_t>& pix) {
    // A sunset: sky gradient (0..99), sun (100..131), sea (132..199), hills (200..255).
    for (int i = 0; i < 256; ++i) {
        double t;
        uint8_t r, g, b;
        if (i < 100) {
            t = i / 99.0;
            r = (uint8_t)(8 + 55 * t);
            g = (uint8_t)(4 + 30 * t * t);
            b = (uint8_t)(30 - 22 * t);
        } else if (i < 132) {
            t = (i - 100) / 31.0;
            r = 63;
            g = (uint8_t)(40 + 23 * t);
            b = (uint8_t)(10 + 40 * t);
        } else if (i < 200) {
            t = (i - 132) / 67.0;
            r = (uint8_t)(40 * (1 - t));
            g = (uint8_t)(12 + 10 * (1 - t));
            b = (uint8_t)(20 + 30 * (1 - t));
        } else {
            t = (i - 200) / 55.0;
            r = (uint8_t)(4 + 10 * t);
            g = (uint8_t)(3 + 6 * t);
            b = (uint8_t)(10 + 8 * t);
        }
        pal[i * 3] = r;
        pal[i * 3 + 1] = g;
        pal[i * 3 + 2] = b;
    }
    const double sunX = 160, sunY = 118, sunR = 34;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            int c;
            double hill = 128 + 18 * std::sin(x / 23.0) + 9 * std::sin(x / 7.3 + 1.1);
            if (y < 130) {
                c = std::min(99, y * 99 / 129);
                double d = std::hypot(x - sunX, y - sunY);
                if (d < sunR) c = 100 + (int)(31 * (1 - d / sunR));
                if (y > hill) c = 200 + std::min(55, (int)((y - hill) * 2 + (x % 7)));
            } else {
                int wave = (int)(4 * std::sin(x / 9.0 + y * 0.7));
                c = 132 + std::clamp((y - 130) + wave, 0, 67);
                // the sun's reflection
                if (std::abs(x - sunX) < 30 - (y - 130) / 4 && (y + x / 3) % 5 < 3) c = 100 + (y % 32);
            }
            pix[y * 320 + x] = (uint8_t)c;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mkscreen OUT.SCR [--seed N] [--colors N] [--max M] [--above63 K] "
                             "[--bright-unused] [--pattern bars|noise|demo] [--size BYTES]\n");
        return 2;
    }
    std::string out = argv[1];
    uint32_t seed = 1;
    int colors = 16, maxc = 63, above = 0;
    long size = 64775;
    bool brightUnused = false;
    std::string pattern = "bars";
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "mkscreen: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--seed") seed = (uint32_t)std::strtoul(next(), nullptr, 0);
        else if (a == "--colors") colors = std::atoi(next());
        else if (a == "--max") maxc = std::atoi(next());
        else if (a == "--above63") above = std::atoi(next());
        else if (a == "--bright-unused") brightUnused = true;
        else if (a == "--pattern") pattern = next();
        else if (a == "--size") size = std::atol(next());
        else {
            std::fprintf(stderr, "mkscreen: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (colors < 1 || colors > 256 || maxc < 0 || maxc > 63 || above < 0 || above > colors * 3) {
        std::fprintf(stderr, "mkscreen: values out of range\n");
        return 2;
    }
    Rng rng{seed * 2654435761u + 1};
    std::vector<uint8_t> pal(768, 0), pix(64007, 0);
    if (pattern == "demo") {
        Demo(pal, pix);
        colors = 256;
    } else {
        for (int c = 0; c < 256; ++c)
            for (int k = 0; k < 3; ++k)
                pal[c * 3 + k] = c < colors ? (uint8_t)rng.Below(maxc + 1) : (brightUnused ? 63 : 0);
        pal[rng.Below(colors) * 3 + rng.Below(3)] = (uint8_t)maxc;
        for (int k = 0; k < above; ++k) pal[k] = (uint8_t)(64 + rng.Below(192));
        for (int i = 0; i < 64000; ++i) {
            if (pattern == "noise") pix[i] = (uint8_t)rng.Below(colors);
            else pix[i] = (uint8_t)(((i % 320) * colors / 320 + (i / 320) / 8 * 0) % colors);
        }
        for (int c = 0; c < colors; ++c) pix[rng.Below(64000)] = (uint8_t)c;
        for (int c = 0; c < colors; ++c) pix[c * 250 + 7] = (uint8_t)c;  // each colour surely present
    }
    std::vector<uint8_t> file(pal);
    file.insert(file.end(), pix.begin(), pix.end());
    file.resize((size_t)std::max(0L, size), 0);
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write((const char*)file.data(), (std::streamsize)file.size());
    if (!f) {
        std::fprintf(stderr, "mkscreen: cannot write %s\n", out.c_str());
        return 1;
    }
    // The figures of the picture as written.
    bool used[256] = {};
    for (int i = 0; i < 64007; ++i) used[pix[i]] = true;
    int n = 0, mr = 0, mg = 0, mb = 0;
    for (int c = 0; c < 256; ++c) {
        if (!used[c]) continue;
        ++n;
        mr = std::max(mr, (int)pal[c * 3]);
        mg = std::max(mg, (int)pal[c * 3 + 1]);
        mb = std::max(mb, (int)pal[c * 3 + 2]);
    }
    std::printf("%d %d %d %d\n", n, std::min(mr, 63), std::min(mg, 63), std::min(mb, 63));
    return 0;
}
