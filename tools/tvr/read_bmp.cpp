// SPDX-License-Identifier: GPL-3.0-or-later
// BMP pictures of colour numbers: 1, 4 or 8 bits a pixel as they are, or
// run-length coded (RLE8, RLE4: which the general reader does not take).
// Their colour numbers and palette are kept, as a palette PNG's are.
#include <cstring>

#include "tools/tvr/readers.h"

namespace tvr {
namespace {

uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8; }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

}  // namespace

int DecodePaletteBmp(const std::vector<uint8_t>& b, Picture& out, std::string& err) {
    // File header (14 bytes), then an info header of at least 40 bytes.
    if (b.size() < 34 || Le32(b, 14) < 40) return 0;
    uint32_t compression = Le32(b, 30), bpp = Le16(b, 28);
    const bool plain = compression == 0 && (bpp == 1 || bpp == 4 || bpp == 8);
    if (!plain && !((compression == 1 && bpp == 8) || (compression == 2 && bpp == 4))) return 0;
    auto fail = [&](const std::string& why) {
        err = "not a readable BMP picture: " + why;
        return -1;
    };
    uint32_t header = Le32(b, 14);
    if (b.size() < 14 + (size_t)header || b.size() < 54) return fail(Truncated());
    int32_t sw = (int32_t)Le32(b, 18), sh = (int32_t)Le32(b, 22);
    uint64_t w = sw < 0 ? 0 : (uint64_t)sw, h = sh < 0 ? (uint64_t)-(int64_t)sh : (uint64_t)sh;
    bool topDown = sh < 0;
    if (w == 0 || h == 0) return fail("the data is damaged (a picture of no size)");
    if (!FitsLimit(w, h)) {
        err = TooLargeMessage(w, h);
        return -1;
    }
    // The palette: the entries the header gives (all that the bits can number
    // when it says 0), four bytes each (blue, green, red, unused).
    uint32_t entries = Le32(b, 46), most = 1u << bpp;
    if (entries == 0 || entries > most) entries = most;
    size_t paletteAt = 14 + (size_t)header;
    uint32_t pixelsAt = Le32(b, 10);
    if (paletteAt + (size_t)entries * 4 > b.size() || pixelsAt > b.size()) return fail(Truncated());
    out.width = (int)w;
    out.height = (int)h;
    out.indexed = true;
    out.palette.resize(entries);
    for (uint32_t i = 0; i < entries; ++i)
        out.palette[i] = {b[paletteAt + i * 4 + 2], b[paletteAt + i * 4 + 1], b[paletteAt + i * 4]};
    if (plain) {
        // Rows of whole 32-bit words, the bits of each pixel from the top of a byte.
        const uint64_t stride = (w * bpp + 31) / 32 * 4, needed = (uint64_t)pixelsAt + stride * h;
        if (needed > b.size())
            return fail(std::string(Truncated()) + ": " + std::to_string(b.size()) + " bytes where its header needs " +
                        std::to_string(needed));
        out.index.assign((size_t)w * h, 0);
        for (uint64_t y = 0; y < h; ++y) {
            const uint8_t* row = &b[pixelsAt + (topDown ? y : h - 1 - y) * stride];
            for (uint64_t x = 0; x < w; ++x) {
                uint64_t bit = x * bpp;
                uint8_t v = (uint8_t)(row[bit / 8] >> (8 - bpp - bit % 8) & ((1u << bpp) - 1));
                out.index[(size_t)(y * w + x)] = v < entries ? v : 0;
            }
        }
        out.rgb.resize((size_t)w * h * 3);
        for (size_t i = 0; i < out.index.size(); ++i) std::memcpy(&out.rgb[i * 3], out.palette[out.index[i]].data(), 3);
        return 1;
    }
    // Pixels a run skips (by a move or an early end of a row or of the
    // picture) keep colour number 0.
    out.index.assign((size_t)w * h, 0);
    uint64_t x = 0, y = 0;  // y counts rows in the order they are stored
    auto put = [&](uint8_t v) {
        if (x >= w || y >= h) return false;
        size_t row = topDown ? y : h - 1 - y;
        out.index[row * w + x++] = v < entries ? v : 0;
        return true;
    };
    auto pixel = [&](uint8_t code, uint64_t i) -> uint8_t { return bpp == 8 ? code : i % 2 == 0 ? code >> 4 : code & 15; };
    size_t at = pixelsAt;
    bool ended = false;
    while (!ended) {
        if (at + 2 > b.size()) {
            if (y >= h || (y + 1 == h && x == w)) break;  // every row given; the end marks left out
            return fail(Truncated());
        }
        uint8_t count = b[at], code = b[at + 1];
        at += 2;
        if (count > 0) {  // a run: count pixels of one byte's colour numbers
            for (uint64_t i = 0; i < count; ++i)
                if (!put(pixel(code, i))) return fail("the data is damaged (a run past the end of a row)");
            continue;
        }
        switch (code) {
        case 0: x = 0, ++y; break;  // end of a row
        case 1: ended = true; break;  // end of the picture
        case 2:  // a move right and down
            if (at + 2 > b.size()) return fail(Truncated());
            x += b[at], y += b[at + 1];
            at += 2;
            if (x > w || y > h) return fail("the data is damaged (a move past the picture's edge)");
            break;
        default: {  // code pixels as they are, padded to a whole 16-bit word
            uint64_t n = code, bytes = bpp == 8 ? n : (n + 1) / 2;
            if (at + bytes > b.size()) return fail(Truncated());
            for (uint64_t i = 0; i < n; ++i)
                if (!put(pixel(b[at + (bpp == 8 ? i : i / 2)], i)))
                    return fail("the data is damaged (a run past the end of a row)");
            at += (bytes + 1) / 2 * 2;
        }
        }
    }
    out.rgb.resize((size_t)w * h * 3);
    for (size_t i = 0; i < out.index.size(); ++i) std::memcpy(&out.rgb[i * 3], out.palette[out.index[i]].data(), 3);
    return 1;
}

}  // namespace tvr
