// SPDX-License-Identifier: GPL-3.0-or-later
// mkphoto: a deterministic photograph-like picture (smooth gradients and
// noise, 24-bit) for tests and benchmarks of tvr import.
//   mkphoto OUT.png|OUT.jpg WIDTH HEIGHT [SEED]
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: mkphoto OUT.png|OUT.jpg WIDTH HEIGHT [SEED]\n");
        return 2;
    }
    std::string out = argv[1];
    int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    unsigned seed = argc > 4 ? (unsigned)std::strtoul(argv[4], nullptr, 0) : 1;
    if (w < 1 || h < 1 || w > 20000 || h > 20000) {
        std::fprintf(stderr, "mkphoto: size out of range\n");
        return 2;
    }
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    std::vector<unsigned char> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double fx = (double)x / w, fy = (double)y / h;
            double v[3] = {255 * fx * (0.6 + 0.4 * std::cos(5 * fy)), 255 * fy,
                           127 + 120 * std::sin(6.28 * (fx + fy) + 3 * fx * fy)};
            for (int k = 0; k < 3; ++k)
                rgb[((size_t)y * w + x) * 3 + k] = (unsigned char)std::clamp((int)v[k] + noise(rng), 0, 255);
        }
    bool jpg = out.size() > 4 && (out.substr(out.size() - 4) == ".jpg" || out.substr(out.size() - 4) == ".JPG");
    int ok = jpg ? stbi_write_jpg(out.c_str(), w, h, 3, rgb.data(), 90)
                 : stbi_write_png(out.c_str(), w, h, 3, rgb.data(), w * 3);
    if (!ok) {
        std::fprintf(stderr, "mkphoto: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
