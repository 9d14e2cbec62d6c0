// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF pictures through libtiff: every kind its RGBA interface takes (bilevel,
// grey, palette, RGB, CMYK, YCbCr, CIE L*a*b*, of 1 to 16 bits, in strips or
// tiles, with whatever compression it was built with), the first page of a
// file of several, turned the right way up by its orientation tag.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "tools/tvr/readers.h"

namespace tvr {
namespace {

// The file in memory, and the first message libtiff gave about it.
struct TiffSource {
    const std::vector<uint8_t>* bytes;
    uint64_t pos = 0;
    std::string message;
};

tmsize_t TiffRead(thandle_t h, void* buf, tmsize_t n) {
    TiffSource* s = (TiffSource*)h;
    uint64_t left = s->pos < s->bytes->size() ? s->bytes->size() - s->pos : 0;
    uint64_t k = (uint64_t)n < left ? (uint64_t)n : left;
    std::memcpy(buf, s->bytes->data() + s->pos, (size_t)k);
    s->pos += k;
    return (tmsize_t)k;
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
    TiffSource* s = (TiffSource*)h;
    uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->bytes->size() : 0;
    s->pos = base + off;
    return s->pos;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return ((TiffSource*)h)->bytes->size(); }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

int OnTiffError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    TiffSource* s = (TiffSource*)user;
    if (s->message.empty()) {
        char text[300];
        std::vsnprintf(text, sizeof text, fmt, ap);
        s->message = text;
    }
    return 1;
}
int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffFile {
    TIFF* tif = nullptr;
    TIFFOpenOptions* options = nullptr;
    ~TiffFile() {
        if (tif) TIFFClose(tif);
        if (options) TIFFOpenOptionsFree(options);
    }
};

}  // namespace

bool DecodeTiff(const std::vector<uint8_t>& bytes, Picture& out, const Rgb& background, std::string& err) {
    TiffSource src{&bytes, 0, {}};
    auto fail = [&](const std::string& why) {
        err = "not a readable TIFF picture: " + why;
        return false;
    };
    auto damaged = [&] { return fail("the data is damaged" + (src.message.empty() ? "" : " (" + src.message + ")")); };
    TiffFile f;
    f.options = TIFFOpenOptionsAlloc();
    if (!f.options) return fail("out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(f.options, OnTiffError, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(f.options, OnTiffWarning, &src);
    // No single allocation beyond what the largest picture's RGBA needs.
    TIFFOpenOptionsSetMaxSingleMemAlloc(f.options, (tmsize_t)(MaxPixels * 8));
    // "m": never map the file; "h": the header only, no directory yet read beyond the first.
    f.tif = TIFFClientOpenExt("TIFF", "rm", (thandle_t)&src, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                              TiffMap, TiffUnmap, f.options);
    if (!f.tif) {
        // Stopped short when the first directory lies beyond the end.
        bool big = bytes[0] == 'M';
        auto get = [&](size_t at, int n) {
            uint64_t v = 0;
            for (int k = 0; k < n; ++k) v |= (uint64_t)bytes[at + k] << (big ? 8 * (n - 1 - k) : 8 * k);
            return v;
        };
        bool bigTiff = bytes[2] == 43 || bytes[3] == 43;
        uint64_t first = bytes.size() < 16 ? UINT64_MAX : bigTiff ? get(8, 8) : get(4, 4);
        return first == UINT64_MAX || first + (bigTiff ? 8 : 2) > bytes.size() ? fail(Truncated()) : damaged();
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(f.tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(f.tif, TIFFTAG_IMAGELENGTH, &h);
    if (w == 0 || h == 0) return fail("no size");
    if (!FitsLimit(w, h)) {
        err = TooLargeMessage(w, h);
        return false;
    }
    // Every strip or tile within the file: else it stops short.
    uint64_t needed = 0;
    for (uint32_t i = 0, n = TIFFIsTiled(f.tif) ? TIFFNumberOfTiles(f.tif) : TIFFNumberOfStrips(f.tif); i < n; ++i) {
        uint64_t end = TIFFGetStrileOffset(f.tif, i) + TIFFGetStrileByteCount(f.tif, i);
        if (end > needed) needed = end;
    }
    if (needed > bytes.size())
        return fail(std::string(Truncated()) + ": " + std::to_string(bytes.size()) + " bytes where its header needs " +
                    std::to_string(needed));
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(f.tif, TIFFTAG_ORIENTATION, &orientation);
    char why[1024] = "";
    if (!TIFFRGBAImageOK(f.tif, why)) return fail(std::string("a kind of TIFF tvr does not read (") + why + ")");
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, f.tif, 0, why)) return fail(std::string("the data is damaged (") + why + ")");
    // The rows as stored, top first; the orientation is applied below, the
    // same way as a JPEG's.
    img.req_orientation = ORIENTATION_TOPLEFT;
    img.orientation = ORIENTATION_TOPLEFT;
    std::vector<uint32_t> raster((size_t)w * h);
    int ok = TIFFRGBAImageGet(&img, raster.data(), w, h);
    TIFFRGBAImageEnd(&img);
    if (!ok || !src.message.empty()) return damaged();
    out.width = (int)w;
    out.height = (int)h;
    out.rgb.resize((size_t)w * h * 3);
    for (size_t i = 0; i < raster.size(); ++i) {
        uint32_t p = raster[i];
        const uint8_t c[3] = {(uint8_t)TIFFGetR(p), (uint8_t)TIFFGetG(p), (uint8_t)TIFFGetB(p)};
        // The RGBA interface gives alpha premultiplied (associated), whichever
        // kind the file has: the background shows through by what is left.
        const unsigned clear = 255 - TIFFGetA(p);
        for (int k = 0; k < 3; ++k)
            out.rgb[i * 3 + k] = (uint8_t)std::min(255u, c[k] + (background[k] * clear + 127) / 255);
    }
    raster.clear();
    raster.shrink_to_fit();
    out.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    int turnedW = (int)w, turnedH = (int)h;
    if (out.orientation != 1) out.rgb = Orient(out.rgb, turnedW, turnedH, 3, out.orientation);
    out.width = turnedW;
    out.height = turnedH;
    int pages = 1;
    while (pages < 10000 && TIFFReadDirectory(f.tif)) ++pages;
    out.frames = pages;
    out.pages = true;
    return true;
}

}  // namespace tvr
