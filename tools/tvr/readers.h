// SPDX-License-Identifier: GPL-3.0-or-later
// The picture readers behind DecodePicture, one file each, so that each
// library stays behind one small function.  Each takes the whole file,
// refuses a picture over MaxPixels before allocating for it and a file that
// stops short as truncated, and lays transparent pixels over the background.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tvr/picture.h"

namespace tvr {

// A JPEG as it is stored (its EXIF orientation not yet applied).
bool DecodeJpeg(const std::vector<uint8_t>& bytes, Picture& out, std::string& err);
bool DecodeWebp(const std::vector<uint8_t>& bytes, Picture& out, const Rgb& background, std::string& err);
bool DecodeTiff(const std::vector<uint8_t>& bytes, Picture& out, const Rgb& background, std::string& err);
// A BMP of colour numbers (1, 4 or 8 bits, uncompressed or run-length
// coded: RLE4, RLE8), with its palette; 0 when the BMP is not one (left to
// the general reader), 1 when decoded, -1 on failure.
int DecodePaletteBmp(const std::vector<uint8_t>& bytes, Picture& out, std::string& err);

// Shared by the readers.
inline bool FitsLimit(uint64_t w, uint64_t h) { return w > 0 && h > 0 && w <= MaxPixels && h <= MaxPixels && w * h <= MaxPixels; }
inline std::string TooLargeMessage(uint64_t w, uint64_t h) {
    return "picture too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels; tvr reads at most " +
           std::to_string(MaxPixels / 1000000) + " million";
}
// One component of a pixel of opacity `alpha` laid over the background.
inline uint8_t OverBackground(uint8_t c, uint8_t background, unsigned alpha) {
    return (uint8_t)((c * alpha + background * (255 - alpha) + 127) / 255);
}
// RGBA pixels (w x h) into the picture's RGB, laid over the background.
inline void RgbaOver(const uint8_t* rgba, int w, int h, const Rgb& background, Picture& out) {
    out.width = w;
    out.height = h;
    out.rgb.resize((size_t)w * h * 3);
    for (size_t i = 0; i < (size_t)w * h; ++i)
        for (int k = 0; k < 3; ++k) out.rgb[i * 3 + k] = OverBackground(rgba[i * 4 + k], background[k], rgba[i * 4 + 3]);
}
inline const char* Truncated() { return "the file ends too early (truncated)"; }

}  // namespace tvr
