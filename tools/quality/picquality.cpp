// SPDX-License-Identifier: GPL-3.0-or-later
// picquality: how close a 320 x 200 rendering comes to the picture it was
// made from, for comparing colour reductions.
//   picquality fit PICTURE FITTED.png        the picture as tvr import fits it
//                                            (letterboxed); prints the picture's WIDTH HEIGHT
//                                            and the area: LEFT TOP WIDTH HEIGHT
//   picquality round6 IN.png OUT.png         every component onto the DAC's 6-bit grid,
//                                            shown as the DAC shows it
//   picquality compare FITTED.png LEFT TOP WIDTH HEIGHT CANDIDATE.png
//                                            prints the PSNR (dB) and the mean CIEDE2000
//                                            over the picture area
//   picquality stages PICTURE RUNS           where an import's time goes, in this process:
//                                            decoding, fitting and the colour reduction,
//                                            the median of RUNS runs of each (ms)
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/quality/colour_difference.h"
#include "tools/tvr/import.h"
#include "tools/tvr/picture.h"

namespace {

bool Load(const char* path, tvr::Picture& pic) {
    std::string err;
    if (!tvr::LoadPicture(path, pic, err)) {
        std::fprintf(stderr, "picquality: %s: %s\n", path, err.c_str());
        return false;
    }
    return true;
}

// The picture fitted to the screen as tvr import fits it (default options).
bool FitPicture(const char* path, const tvr::Picture& pic, std::vector<uint8_t>& canvas, tvr::Placement& p) {
    std::string err;
    if (!tvr::FitToScreen(pic, tvr::ImportOptions{}, canvas, p, err)) {
        std::fprintf(stderr, "picquality: %s: %s\n", path, err.c_str());
        return false;
    }
    return true;
}

bool Write(const char* path, const std::vector<uint8_t>& rgb) {
    if (stbi_write_png(path, tvr::Width, tvr::Height, 3, rgb.data(), tvr::Width * 3)) return true;
    std::fprintf(stderr, "picquality: cannot write %s\n", path);
    return false;
}

int Fit(const char* in, const char* out) {
    tvr::Picture pic;
    if (!Load(in, pic)) return 1;
    std::vector<uint8_t> canvas;
    tvr::Placement p;
    if (!FitPicture(in, pic, canvas, p) || !Write(out, canvas)) return 1;
    std::printf("%d %d %d %d %d %d\n", pic.width, pic.height, p.dstX, p.dstY, p.dstW, p.dstH);
    return 0;
}

int Round6(const char* in, const char* out) {
    tvr::Picture pic;
    if (!Load(in, pic)) return 1;
    if (pic.width != tvr::Width || pic.height != tvr::Height) {
        std::fprintf(stderr, "picquality: %s is not 320 x 200\n", in);
        return 1;
    }
    for (uint8_t& v : pic.rgb) v = tvr::Expand6(tvr::Reduce8(v));
    return Write(out, pic.rgb) ? 0 : 1;
}

int Compare(const char* fitted, int left, int top, int width, int height, const char* candidate) {
    tvr::Picture a, b;
    if (!Load(fitted, a) || !Load(candidate, b)) return 1;
    if (a.width != b.width || a.height != b.height || left < 0 || top < 0 || width < 1 || height < 1 ||
        left + width > a.width || top + height > a.height) {
        std::fprintf(stderr, "picquality: the pictures or the area do not match\n");
        return 1;
    }
    double squares = 0, delta = 0;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) {
            const uint8_t* p = &a.rgb[((size_t)y * a.width + x) * 3];
            const uint8_t* q = &b.rgb[((size_t)y * b.width + x) * 3];
            for (int k = 0; k < 3; ++k) squares += (double)(p[k] - q[k]) * (p[k] - q[k]);
            delta += quality::DeltaE2000(quality::LabOf(p[0], p[1], p[2]), quality::LabOf(q[0], q[1], q[2]));
        }
    double n = (double)width * height;
    double mse = squares / (3 * n);
    double psnr = mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
    std::printf("%.2f %.3f\n", psnr, delta / n);
    return 0;
}

int Stages(const char* in, int runs) {
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    std::vector<double> decode, fit, reduce;
    for (int i = 0; i < runs; ++i) {
        Clock::time_point t0 = Clock::now();
        tvr::Picture pic;
        if (!Load(in, pic)) return 1;
        Clock::time_point t1 = Clock::now();
        std::vector<uint8_t> canvas;
        tvr::Placement p;
        if (!FitPicture(in, pic, canvas, p)) return 1;
        std::string err;
        Clock::time_point t2 = Clock::now();
        tvr::Screen screen;
        tvr::ImportReport report;
        if (!tvr::ImportPicture(pic, tvr::ImportOptions{}, screen, report, err)) {  // fits again, then reduces
            std::fprintf(stderr, "picquality: %s: %s\n", in, err.c_str());
            return 1;
        }
        Clock::time_point t3 = Clock::now();
        decode.push_back(ms(t0, t1));
        fit.push_back(ms(t1, t2));
        reduce.push_back(ms(t2, t3) - ms(t1, t2));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("decode %.1f ms, fit %.1f ms, colour reduction %.1f ms (medians of %d runs)\n", median(decode),
                median(fit), median(reduce), runs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "fit" && argc == 4) return Fit(argv[2], argv[3]);
    if (cmd == "round6" && argc == 4) return Round6(argv[2], argv[3]);
    if (cmd == "compare" && argc == 8)
        return Compare(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                       argv[7]);
    if (cmd == "stages" && argc == 4 && std::atoi(argv[3]) > 0) return Stages(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr,
                 "usage: picquality fit PICTURE FITTED.png\n"
                 "       picquality round6 IN.png OUT.png\n"
                 "       picquality compare FITTED.png LEFT TOP WIDTH HEIGHT CANDIDATE.png\n"
                 "       picquality stages PICTURE RUNS\n");
    return 2;
}
