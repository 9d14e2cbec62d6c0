// SPDX-License-Identifier: GPL-3.0-or-later
// mkphoto: a deterministic photograph-like picture (smooth gradients and
// noise, 24-bit) for tests and benchmarks of tvr import.  A .jpg is written
// baseline (stb_image_write, quality 90); --progressive writes it as a
// progressive JPEG through libjpeg at quality 95 with 4:2:0 chroma, and
// --detailed adds fine texture (a photograph of foliage or gravel), which
// is what makes a JPEG slow to decode.
//   mkphoto OUT.png|OUT.jpg WIDTH HEIGHT [SEED] [--progressive] [--detailed]
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>  // after <cstdio>: it needs FILE and size_t

int main(int argc, char** argv) {
    bool progressive = false, detailed = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--progressive") progressive = true;
        else if (a == "--detailed") detailed = true;
        else args.push_back(argv[i]);
    }
    argc = (int)args.size();
    argv = args.data();
    if (argc < 4) {
        std::fprintf(stderr, "usage: mkphoto OUT.png|OUT.jpg WIDTH HEIGHT [SEED] [--progressive] [--detailed]\n");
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
            // Texture: a sum of fine waves of several sizes and directions.
            double t = detailed ? 40 * std::sin(x * 0.9 + std::sin(y * 0.31) * 3) * std::cos(y * 0.7 + x * 0.05) +
                                      25 * std::sin((x + 2 * y) * 0.23) + 18 * std::cos((3 * x - y) * 0.41)
                                : 0;
            for (int k = 0; k < 3; ++k)
                rgb[((size_t)y * w + x) * 3 + k] =
                    (unsigned char)std::clamp((int)(v[k] + t * (k == 1 ? 1.0 : 0.7)) + noise(rng) * (detailed ? 2 : 1), 0, 255);
        }
    bool jpg = out.size() > 4 && (out.substr(out.size() - 4) == ".jpg" || out.substr(out.size() - 4) == ".JPG");
    int ok = 0;
    if (jpg && progressive) {
        FILE* f = std::fopen(out.c_str(), "wb");
        if (f) {
            jpeg_compress_struct c;
            jpeg_error_mgr e;
            c.err = jpeg_std_error(&e);
            jpeg_create_compress(&c);
            jpeg_stdio_dest(&c, f);
            c.image_width = (JDIMENSION)w;
            c.image_height = (JDIMENSION)h;
            c.input_components = 3;
            c.in_color_space = JCS_RGB;
            jpeg_set_defaults(&c);
            jpeg_set_quality(&c, 95, TRUE);
            jpeg_simple_progression(&c);
            jpeg_start_compress(&c, TRUE);
            while (c.next_scanline < c.image_height) {
                JSAMPROW row = &rgb[(size_t)c.next_scanline * w * 3];
                jpeg_write_scanlines(&c, &row, 1);
            }
            jpeg_finish_compress(&c);
            jpeg_destroy_compress(&c);
            ok = std::fclose(f) == 0;
        }
    } else {
        ok = jpg ? stbi_write_jpg(out.c_str(), w, h, 3, rgb.data(), 90)
                 : stbi_write_png(out.c_str(), w, h, 3, rgb.data(), w * 3);
    }
    if (!ok) {
        std::fprintf(stderr, "mkphoto: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
