// SPDX-License-Identifier: GPL-3.0-or-later
// tvr reading the pictures people bring besides PNG, JPEG and GIF: WebP
// (still and animated), TIFF of its many kinds, run-length coded BMP, and
// the formats it does not read, named as what they are.
#include <cstdio>
#include <jpeglib.h>  // after <cstdio>: it needs FILE and size_t
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <functional>
#include <sstream>

#include "tools/tvr/commands.h"
#include "tools/tvr/import.h"
#include "tools/tvr/kind.h"
#include "tools/tvr/picture.h"
#include "tvr_fixture.h"

namespace {

using namespace tvrtest;

// 48 x 32 in four quadrants: red, green / blue, white.
constexpr int QW = 48, QH = 32;
// Indexed by QuadrantOf: 0 top left, 1 top right, 2 bottom left, 3 bottom right. Each two colours
// differ by 255 in at least one component, so a tolerance of 40 cannot match two of them.
const uint8_t Quadrant[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
// The two comparisons give the row and column as 0 or 1: (47, 0) is 0 * 2 + 1 = 1, green, and (24,
// 16) is 1 * 2 + 1 = 3, white.
int QuadrantOf(int x, int y) { return (y >= QH / 2) * 2 + (x >= QW / 2); }
std::vector<uint8_t> Quadrants(int channels = 3) {
    // Filled with 255 first because the loop copies three bytes a pixel: with 4 channels the alpha
    // stays 255, opaque.
    std::vector<uint8_t> px((size_t)QW * QH * channels, 255);
    for (int y = 0; y < QH; ++y)
        for (int x = 0; x < QW; ++x) std::memcpy(&px[((size_t)y * QW + x) * channels], Quadrant[QuadrantOf(x, y)], 3);
    return px;
}
// The colours at the picture's corners, R, G, B, W or '?' (within 40 of each).
std::string Corners(const tvr::Picture& pic) {
    std::string s;
    int w = pic.width, h = pic.height;
    // Sampled three pixels in from the edges, in the order of Quadrant; for 48 x 32 that is (3,
    // 3), (44, 3), (3, 28), (44, 28). The size comes from the picture, so turned pictures work
    // too, but it must be at least 4 each way.
    for (auto [x, y] : {std::pair{3, 3}, {w - 4, 3}, {3, h - 4}, {w - 4, h - 4}}) {
        const uint8_t* p = &pic.rgb[((size_t)y * w + x) * 3];
        char c = '?';
        for (int q = 0; q < 4; ++q)
            if (std::abs(p[0] - Quadrant[q][0]) < 40 && std::abs(p[1] - Quadrant[q][1]) < 40 && std::abs(p[2] - Quadrant[q][2]) < 40)
                c = "RGBW"[q];
        s += c;
    }
    return s;
}

// The encoder allocates the file itself, so it is copied into a vector and the buffer given back
// with WebPFree. Rows are w * 4 bytes apart, with no padding.
std::vector<uint8_t> Lossless(const std::vector<uint8_t>& rgba, int w, int h) {
    uint8_t* out = nullptr;
    size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
    std::vector<uint8_t> v(out, out + n);
    WebPFree(out);
    return v;
}

// An animated WebP of the given frames (RGBA, w x h), 100 ms each.
std::vector<uint8_t> AnimatedWebp(const std::vector<std::vector<uint8_t>>& frames, int w, int h) {
    WebPAnimEncoderOptions ao;
    WebPAnimEncoderOptionsInit(&ao);
    WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &ao);
    WebPConfig config;
    WebPConfigInit(&config);
    // Lossless, so that colours come back as they went in.
    config.lossless = 1;
    int t = 0;
    for (const auto& f : frames) {
        WebPPicture pic;
        WebPPictureInit(&pic);
        // Must be set before the import: it makes libwebp keep the pixels as ARGB, which lossless
        // coding works on, instead of converting them to YUV.
        pic.use_argb = 1;
        pic.width = w;
        pic.height = h;
        WebPPictureImportRGBA(&pic, f.data(), w * 4);
        // The time given is when the frame starts, so three frames start at 0, 100 and 200.
        WebPAnimEncoderAdd(enc, &pic, t, &config);
        WebPPictureFree(&pic);
        t += 100;
    }
    // A null frame closes the animation, and its time ends the last frame: with three frames, 300,
    // so the third also lasts 100 ms.
    WebPAnimEncoderAdd(enc, nullptr, t, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(enc, &data);
    // Copied before WebPDataClear, which frees the assembled bytes.
    std::vector<uint8_t> v(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(enc);
    return v;
}

// A TIFF written with libtiff: one page per call of `page`, which sets its
// fields and writes its pixels.
std::vector<uint8_t> Tiff(const fs::path& p, const char* mode, const std::vector<std::function<void(TIFF*)>>& pages) {
    // The mode goes straight to libtiff and picks the byte order as well as writing. The file
    // stays at `p`, so callers may use either it or the returned bytes.
    TIFF* t = TIFFOpen(p.c_str(), mode);
    for (const auto& page : pages) {
        page(t);
        // Ends the current page and starts an empty one, so each `page` must set all its fields
        // anew.
        TIFFWriteDirectory(t);
    }
    // Closing writes out what libtiff still holds, so it has to come before the file is read back.
    TIFFClose(t);
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
// The fields nearly all cases share. Call it before any pixels are written; a page may set more
// fields afterwards or replace one, as the tiled and the oversized pictures do.
void Fields(TIFF* t, int w, int h, int spp, int bps, int photometric, int compression = COMPRESSION_NONE) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Eight rows a strip cuts the 32 rows into four strips, and JPEG compression needs strips of a
    // multiple of 8 rows.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
}
// Rows of bytes (each `stride` long) written as scanlines.
void Rows(TIFF* t, const std::vector<uint8_t>& data, int h, size_t stride) {
    // The cast is there because libtiff takes a non-const pointer. It may swap bytes in the buffer
    // when the file's order is not the machine's; 8-bit samples, as in the big-endian case, have
    // nothing to swap.
    for (int y = 0; y < h; ++y) TIFFWriteScanline(t, (void*)&data[(size_t)y * stride], y, 0);
}
// The quadrants as pixels of `bytesPer` bytes each, made by `pixel` from the quadrant.
std::vector<uint8_t> QuadrantPixels(size_t bytesPer, const std::function<void(int, uint8_t*)>& pixel) {
    // Starts as zeros, so bytes that `pixel` leaves alone are 0. `pixel` gets the quadrant's
    // number, 0 to 3, and where its pixel begins.
    std::vector<uint8_t> d((size_t)QW * QH * bytesPer);
    for (int y = 0; y < QH; ++y)
        for (int x = 0; x < QW; ++x) pixel(QuadrantOf(x, y), &d[((size_t)y * QW + x) * bytesPer]);
    return d;
}

// Adds nothing to Scratch; its name is the suite's name, which Scratch puts into the name of every
// test's folder.
class TvrFormats : public Scratch {};

// Each case writes one TIFF, decodes it over black and compares size, orientation, page count and
// the four corners. The case with alpha is decoded a second time over a colour, and the one with
// two pages also goes through the import command.
TEST_F(TvrFormats, TiffOfEveryCommonKindIsRead) {
    const auto rgb = Quadrants();
    // `compression` is captured by value because the returned function runs after this call has
    // ended; `rgb` is captured by reference and lives as long as the test.
    auto rgbPage = [&](int compression) {
        return [&, compression](TIFF* t) { Fields(t, QW, QH, 3, 8, PHOTOMETRIC_RGB, compression); Rows(t, rgb, QH, QW * 3); };
    };
    // Steps of 85 keep the four levels far apart, so swapped quadrants or an inverted scale show
    // up.
    const uint8_t grey[4] = {0, 85, 170, 255};
    struct Case {
        const char* what;
        const char* mode;  // "w" in the machine's byte order, "wb" big-endian
        std::vector<std::function<void(TIFF*)>> pages;
        std::string corners;        // as R, G, B, W; or empty: grey levels instead
        std::vector<uint8_t> greys;  // the red value at each corner, for a grey picture
        // What the decoder should report after turning the picture; a case that leaves these out
        // expects 48 x 32, orientation 1 and one page.
        int width = QW, height = QH, orientation = 1, pages_ = 1;
    } cases[] = {
        {"RGB, 8 bits", "w", {rgbPage(COMPRESSION_NONE)}, "RGBW", {}},
        {"RGB, big-endian", "wb", {rgbPage(COMPRESSION_NONE)}, "RGBW", {}},
        {"RGB, LZW", "w", {rgbPage(COMPRESSION_LZW)}, "RGBW", {}},
        {"RGB, Deflate", "w", {rgbPage(COMPRESSION_ADOBE_DEFLATE)}, "RGBW", {}},
        {"RGB, PackBits", "w", {rgbPage(COMPRESSION_PACKBITS)}, "RGBW", {}},
        {"RGB, JPEG", "w", {rgbPage(COMPRESSION_JPEG)}, "RGBW", {}},
        {"RGBA, half the alpha 0", "w", {[&](TIFF* t) {
             Fields(t, QW, QH, 4, 8, PHOTOMETRIC_RGB);
             // Declares the fourth sample as alpha not yet multiplied into the colours, so the
             // decoder has to do the blending.
             uint16_t extra = EXTRASAMPLE_UNASSALPHA;
             TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
             auto d = QuadrantPixels(4, [&](int q, uint8_t* p) { std::memcpy(p, Quadrant[q], 3); p[3] = q < 2 ? 255 : q == 2 ? 0 : 128; });
             Rows(t, d, QH, QW * 4); }}, "RG??", {}},
        {"RGB, 16 bits", "w", {[&](TIFF* t) {
             Fields(t, QW, QH, 3, 16, PHOTOMETRIC_RGB);
             // Both bytes of a sample are equal, so 255 becomes 0xFFFF and the data reads the same
             // in either byte order.
             auto d = QuadrantPixels(6, [&](int q, uint8_t* p) { for (int k = 0; k < 3; ++k) p[k * 2] = p[k * 2 + 1] = Quadrant[q][k]; });
             Rows(t, d, QH, QW * 6); }}, "RGBW", {}},
        {"CMYK", "w", {[&](TIFF* t) {
             Fields(t, QW, QH, 4, 8, PHOTOMETRIC_SEPARATED);
             TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
             // In a TIFF's CMYK 255 is full ink, so each ink is the complement of a colour: red
             // (255, 0, 0) becomes C 0, M 255, Y 255, with no black.
             auto d = QuadrantPixels(4, [&](int q, uint8_t* p) { for (int k = 0; k < 3; ++k) p[k] = 255 - Quadrant[q][k]; p[3] = 0; });
             Rows(t, d, QH, QW * 4); }}, "RGBW", {}},
        {"palette, 4 bits", "w", {[&](TIFF* t) {
             Fields(t, QW, QH, 1, 4, PHOTOMETRIC_PALETTE);
             std::vector<uint16_t> r(16, 0), g(16, 0), b(16, 0);
             // TIFF colour maps hold 16-bit components, and 255 * 257 is 65535, the full value.
             // The colours sit in entries 5 to 8 and the others are black, so a reader that is off
             // in its numbering loses a corner.
             for (int q = 0; q < 4; ++q) r[q + 5] = Quadrant[q][0] * 257, g[q + 5] = Quadrant[q][1] * 257, b[q + 5] = Quadrant[q][2] * 257;
             TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
             std::vector<uint8_t> d((size_t)QW / 2 * QH);
             for (int y = 0; y < QH; ++y)
                 for (int x = 0; x < QW; x += 2) d[(size_t)y * QW / 2 + x / 2] = (uint8_t)((5 + QuadrantOf(x, y)) << 4 | (5 + QuadrantOf(x + 1, y)));
             Rows(t, d, QH, QW / 2); }}, "RGBW", {}},
        {"grey, 16 bits", "w", {[&](TIFF* t) {
             Fields(t, QW, QH, 1, 16, PHOTOMETRIC_MINISBLACK);
             // As with 16-bit RGB, doubled bytes: 85 is stored as 0x5555 and has to come back as
             // exactly 85.
             auto d = QuadrantPixels(2, [&](int q, uint8_t* p) { p[0] = p[1] = grey[q]; });
             Rows(t, d, QH, QW * 2); }}, "", {0, 85, 170, 255}},
        {"bilevel, white is zero", "w", {[&](TIFF* t) {
             // Here a 0 bit is white and a 1 bit black, so the zeroed rows start out white. Group
             // 4 fax coding takes one-bit samples only.
             Fields(t, QW, QH, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
             std::vector<uint8_t> d((size_t)QW / 8 * QH, 0);
             for (int y = 0; y < QH; ++y)
                 for (int x = 0; x < QW; ++x)
                     if (QuadrantOf(x, y) == 1 || QuadrantOf(x, y) == 2) d[(size_t)y * QW / 8 + x / 8] |= (uint8_t)(0x80 >> (x % 8));
             Rows(t, d, QH, QW / 8); }}, "", {255, 0, 0, 255}},
        {"tiled", "w", {[&](TIFF* t) {
             // Setting a tile size below makes libtiff write tiles instead of strips, so the rows
             // per strip set here play no part.
             Fields(t, QW, QH, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW);
             TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
             TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
             // Tile sides must be multiples of 16. At 16 x 16 the picture is exactly 3 by 2 tiles,
             // so none needs padding at an edge.
             std::vector<uint8_t> tile(16 * 16 * 3);
             for (int ty = 0; ty < QH; ty += 16)
                 for (int tx = 0; tx < QW; tx += 16) {
                     // 48 here is the bytes in a tile's row, 16 pixels * 3, not the picture's
                     // width, which happens to be the same number.
                     for (int y = 0; y < 16; ++y) std::memcpy(&tile[(size_t)y * 48], &rgb[((size_t)(ty + y) * QW + tx) * 3], 48);
                     TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
                 }
         }}, "RGBW", {}},
        {"turned a quarter right by its orientation", "w", {[&](TIFF* t) {
             Fields(t, QW, QH, 3, 8, PHOTOMETRIC_RGB);
             // The value is 6: the first stored row is the right-hand side of the upright picture.
             // Stored RG over BW therefore shows as BR over WG, and 48 x 32 becomes 32 x 48.
             TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
             Rows(t, rgb, QH, QW * 3); }}, "BRWG", {}, QH, QW, 6},
        {"two pages", "w", {rgbPage(COMPRESSION_NONE), [&](TIFF* t) {
             // A small black page, so taking it instead of the first would fail both the size and
             // the corners. This case is used again below as cases[14]; a case added before it
             // moves that index.
             Fields(t, 8, 8, 1, 8, PHOTOMETRIC_MINISBLACK);
             std::vector<uint8_t> d(64, 0);
             Rows(t, d, 8, 8); }}, "RGBW", {}, QW, QH, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file is written afresh for each case; the decoder gets the bytes, not the path.
        std::vector<uint8_t> bytes = Tiff(At("p.tif"), c.mode, c.pages);
        EXPECT_EQ(tvr::Identify(bytes).format, "TIFF");
        tvr::Picture pic;
        std::string err;
        ASSERT_TRUE(tvr::DecodePicture(bytes, pic, err, {0, 0, 0})) << err;
        EXPECT_EQ(pic.width, c.width);
        EXPECT_EQ(pic.height, c.height);
        EXPECT_EQ(pic.orientation, c.orientation);
        // For a TIFF `frames` counts the pages, although only the first is decoded.
        EXPECT_EQ(pic.frames, c.pages_);
        if (!c.corners.empty()) {
            EXPECT_EQ(Corners(pic), c.corners);
        } else {
            int w = pic.width, h = pic.height;
            // The same four points as in Corners, but compared exactly: none of the grey cases
            // uses a lossy compression.
            std::vector<uint8_t> got;
            for (auto [x, y] : {std::pair{3, 3}, {w - 4, 3}, {3, h - 4}, {w - 4, h - 4}})
                got.push_back(pic.rgb[((size_t)y * w + x) * 3]);
            EXPECT_EQ(got, c.greys);
        }
        // Chosen by the word "alpha" in the case's name, so renaming that case would silently drop
        // these checks.
        if (std::string(c.what).find("alpha") != std::string::npos) {
            // The clear quadrant shows the background, the half-clear white
            // one half of each.
            tvr::Picture over;
            ASSERT_TRUE(tvr::DecodePicture(bytes, over, err, {10, 20, 200})) << err;
            auto at = [&](int x, int y) { const uint8_t* p = &over.rgb[((size_t)y * QW + x) * 3]; return std::vector<int>(p, p + 3); };
            EXPECT_EQ(at(3, QH - 4), (std::vector<int>{10, 20, 200}));
            std::vector<int> half = at(QW - 4, QH - 4);
            // White at alpha 128 over (10, 20, 200) should be near 132, 137 and 227. The margin of
            // 2 allows for 128 being slightly more than half of 255 and for rounding.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(half[k], (255 + (k == 0 ? 10 : k == 1 ? 20 : 200)) / 2, 2) << k;
        }
    }
    // Through tvr import: the report says which page was taken.
    Tiff(At("pages.tif"), "w", cases[14].pages);
    std::ostringstream log;
    std::string err;
    ASSERT_TRUE(tvr::ImportCommand(At("pages.tif"), At("out.scr"), {}, log, err)) << err;
    // The line break is part of the text looked for, so the remark has to end its line of the
    // report.
    EXPECT_NE(log.str().find(", the first of its 2 pages\n"), std::string::npos) << log.str();
}

// A JPEG of the quadrants through libjpeg: 3 components (RGB in), 1 (grey
// in) or 4 (CMYK in, stored inverted under an Adobe marker as Photoshop
// writes it); progressive or baseline.
std::vector<uint8_t> Jpeg(int components, bool progressive) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    // The standard handler ends the whole program on a libjpeg error, so nothing below tests for
    // failure. `e` has to live as long as `c`, which points to it.
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // Starting from a null pointer makes libjpeg allocate the buffer and replace it as it grows;
    // `mem` and `size` are final only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = QW;
    c.image_height = QH;
    c.input_components = components;
    // Set before jpeg_set_defaults, which derives the file's colour space from it: RGB is stored
    // as YCbCr, while CMYK stays CMYK and gets the Adobe marker.
    c.in_color_space = components == 3 ? JCS_RGB : components == 1 ? JCS_GRAYSCALE : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    // Builds its scans from the components the defaults have set up, so it must come after them.
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row((size_t)QW * components);
    const uint8_t grey[4] = {0, 85, 170, 255};
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < QW; ++x) {
            int q = QuadrantOf(x, (int)c.next_scanline);
            uint8_t* p = &row[(size_t)x * components];
            if (components == 3) std::memcpy(p, Quadrant[q], 3);
            if (components == 1) p[0] = grey[q];
            if (components == 4) {  // inverted: 255 is no ink
                for (int k = 0; k < 3; ++k) p[k] = Quadrant[q][k];
                // Under the inversion 255 means no black either, so the colour rests on the first
                // three inks alone.
                p[3] = 255;
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The memory written through jpeg_mem_dest belongs to the caller and outlives
    // jpeg_destroy_compress; it comes from malloc, hence the plain free.
    std::vector<uint8_t> v(mem, mem + size);
    std::free(mem);
    return v;
}

// Each file is decoded whole and compared at the corners, then decoded again with its last fifth
// cut off, which must fail.
TEST_F(TvrFormats, JpegBaselineProgressiveGreyAndCmykAreRead) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::string corners;  // empty: grey levels 0, 85, 170, 255
    } cases[] = {
        {"baseline", Jpeg(3, false), "RGBW"}, {"progressive", Jpeg(3, true), "RGBW"},
        {"grey, progressive", Jpeg(1, true), ""}, {"Adobe CMYK", Jpeg(4, false), "RGBW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvr::Picture pic;
        std::string err;
        ASSERT_TRUE(tvr::DecodePicture(c.file, pic, err)) << err;
        EXPECT_EQ(std::make_pair(pic.width, pic.height), std::make_pair(QW, QH));
        if (!c.corners.empty()) {
            EXPECT_EQ(Corners(pic), c.corners);
        } else {
            // Looks at the green component, with a margin of 3 because JPEG is lossy even at
            // quality 95.
            const uint8_t want[4] = {0, 85, 170, 255};
            int k = 0;
            for (auto [x, y] : {std::pair{3, 3}, {QW - 4, 3}, {3, QH - 4}, {QW - 4, QH - 4}})
                EXPECT_NEAR(pic.rgb[((size_t)y * QW + x) * 3 + 1], want[k++], 3);
        }
        // Cut short anywhere past its header: refused as such.
        std::vector<uint8_t> cut(c.file.begin(), c.file.begin() + (long)(c.file.size() * 8 / 10));
        // A file of 1000 bytes would keep 800. The decoder must refuse it rather than return a
        // picture with its lower part missing or filled in.
        EXPECT_FALSE(tvr::DecodePicture(cut, pic, err));
        EXPECT_EQ(err, "not a readable JPEG picture: the file ends too early (truncated)");
    }
}

// The three files differ in how they are coded but share size and colours. The lossless one is
// then blended over a colour, and the animated one imported to see what the report says.
TEST_F(TvrFormats, WebPStillLossyAndLosslessAndTheFirstFrameOfAnAnimationAreRead) {
    auto rgba = Quadrants(4);
    for (int y = QH / 2; y < QH; ++y)
        for (int x = 0; x < QW; ++x) rgba[((size_t)y * QW + x) * 4 + 3] = x < QW / 2 ? 0 : 128;  // blue clear, white half
    uint8_t* lossy = nullptr;
    // The temporary from Quadrants lives to the end of this statement, and the encoder has
    // finished with it by then. 90 is the quality, on a scale of 100.
    size_t lossyBytes = WebPEncodeRGB(Quadrants(3).data(), QW, QH, QW * 3, 90, &lossy);
    std::vector<uint8_t> lossyFile(lossy, lossy + lossyBytes);
    WebPFree(lossy);
    // Both start as zeros; the loop then sets one colour byte and the alpha in each pixel, giving
    // opaque blue and opaque green.
    std::vector<uint8_t> blue((size_t)QW * QH * 4, 0), green = blue;
    for (size_t i = 0; i < blue.size(); i += 4) blue[i + 2] = blue[i + 3] = green[i + 1] = green[i + 3] = 255;
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::string corners;
        int frames;
    } cases[] = {
        {"lossy", lossyFile, "RGBW", 1},
        {"lossless with alpha", Lossless(rgba, QW, QH), "RG??", 1},
        {"animated, then all blue, then all green", AnimatedWebp({Quadrants(4), blue, green}, QW, QH), "RGBW", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tvr::Identify(c.file).format, "WebP");
        tvr::Picture pic;
        std::string err;
        ASSERT_TRUE(tvr::DecodePicture(c.file, pic, err, {0, 0, 0})) << err;
        EXPECT_EQ(std::make_pair(pic.width, pic.height), std::make_pair(QW, QH));
        // For the animation "RGBW" also shows that the first frame was taken: a later one would
        // give "BBBB" or "GGGG".
        EXPECT_EQ(Corners(pic), c.corners);
        EXPECT_EQ(pic.frames, c.frames);
    }
    // The clear quadrant over the chosen background, exactly; the half-clear
    // white one half of each.
    tvr::Picture pic;
    std::string err;
    ASSERT_TRUE(tvr::DecodePicture(cases[1].file, pic, err, {10, 20, 200})) << err;
    const uint8_t* p = &pic.rgb[((size_t)(QH - 4) * QW + 3) * 3];
    // Exact, because at alpha 0 nothing of the picture's own colour may show.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 3), (std::vector<uint8_t>{10, 20, 200}));
    const uint8_t* half = &pic.rgb[((size_t)(QH - 4) * QW + QW - 4) * 3];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(half[k], (255 + (k == 0 ? 10 : k == 1 ? 20 : 200)) / 2, 2) << k;
    Put(At("anim.webp"), cases[2].file);
    std::ostringstream log;
    ASSERT_TRUE(tvr::ImportCommand(At("anim.webp"), At("out.scr"), {}, log, err)) << err;
    EXPECT_NE(log.str().find(", the first of its 3 frames\n"), std::string::npos) << log.str();
}

// The decoder has to hand back the file's own colour numbers, not just the right colours, for
// every depth and row order; import must then carry them into the screen file.
TEST_F(TvrFormats, PaletteBmpOf1To8BitsIsReadWithItsColourNumbers) {
    std::vector<tvr::Rgb> palette(256);
    // The first component differs in every entry, so no two colours are the same and numbers
    // cannot be mixed up unnoticed. The third wraps: 52 * 5 = 260 becomes 4.
    for (int i = 0; i < 256; ++i) palette[i] = {(uint8_t)(255 - i), (uint8_t)i, (uint8_t)(i * 5)};
    struct Case {
        // Odd widths make the rows need padding: 33 pixels of 4 bits are 132 bits, which PlainBmp
        // rounds up to 5 words of 4 bytes, 20 bytes a row.
        int w, h, bpp;
        bool topDown;
    } cases[] = {{320, 200, 8, false}, {320, 200, 8, true}, {33, 7, 4, false}, {13, 5, 1, false}, {17, 3, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", " + std::to_string(c.bpp) + " bits" + (c.topDown ? ", top row first" : ""));
        std::vector<uint8_t> index((size_t)c.w * c.h);
        // The remainder keeps each number within its depth. At 4 bits the first row starts 0, 7,
        // 14, 5, so neighbours differ and swapped halves of a byte would show.
        for (size_t i = 0; i < index.size(); ++i) index[i] = (uint8_t)((i * 7 + i / c.w) % (1u << c.bpp));
        // The palette has just the entries the depth can name: 2, 16 or 256.
        std::vector<tvr::Rgb> used(palette.begin(), palette.begin() + (1 << c.bpp));
        std::vector<uint8_t> bytes = PlainBmp(c.w, c.h, c.bpp, used, index, c.topDown);
        tvr::Picture pic;
        std::string err;
        ASSERT_TRUE(tvr::DecodePicture(bytes, pic, err)) << err;
        EXPECT_TRUE(pic.indexed);
        EXPECT_EQ(std::make_pair(pic.width, pic.height), std::make_pair(c.w, c.h));
        // Whatever the depth and row order in the file, the decoded numbers are one byte a pixel
        // with the top row first.
        EXPECT_EQ(pic.index, index);
        // index[0] is 0, so the first pixel must be (255, 0, 0). The file stores entries blue
        // first, and a reader that forgot to turn them round would return blue.
        EXPECT_TRUE(std::equal(pic.rgb.begin(), pic.rgb.begin() + 3, used[index[0]].begin()));
    }
    // At 320 x 200 the numbers and the palette order come through import.
    std::vector<uint8_t> index(320 * 200);
    // Row y is all number 255 - y, from 255 at the top to 56 at the bottom. Renumbering the
    // colours by first use or dropping the unused 0 to 55 would change the bytes compared below.
    for (size_t i = 0; i < index.size(); ++i) index[i] = (uint8_t)(255 - i / 320);
    Put(At("screen.bmp"), PlainBmp(320, 200, 8, palette, index));
    std::ostringstream log;
    std::string err;
    ASSERT_TRUE(tvr::ImportCommand(At("screen.bmp"), At("screen.scr"), {}, log, err)) << err;
    EXPECT_NE(log.str().find("colour numbers kept"), std::string::npos) << log.str();
    std::vector<uint8_t> scr = Bytes(At("screen.scr"));
    ASSERT_EQ(scr.size(), tvr::ScreenBytes);
    // The screen file starts with 768 bytes of palette, 256 entries of 3, and the pixels follow.
    EXPECT_TRUE(std::equal(index.begin(), index.end(), scr.begin() + 768));
}

TEST_F(TvrFormats, RunLengthCodedBmpIsReadWithItsColourNumbers) {
    std::vector<tvr::Rgb> palette(256);
    for (int i = 0; i < 256; ++i) palette[i] = {(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i * 3)};
    // 320 x 200: runs, stretches as they are, every colour number.
    std::vector<uint8_t> index(320 * 200);
    // The left 100 columns make runs of 10, the middle 100 have no two equal neighbours and so are
    // coded as they are, and the right 120 are one number per row. Sums above 255 wrap.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) index[(size_t)y * 320 + x] = (uint8_t)(x < 100 ? (x / 10 + y) : x < 200 ? (x * 7 + y) : y);
    std::vector<uint8_t> rle8 = RleBmp(320, 200, 8, palette, Rle8(index, 320, 200));
    Put(At("art.bmp"), rle8);
    tvr::Picture pic;
    std::string err;
    ASSERT_TRUE(tvr::DecodePicture(rle8, pic, err)) << err;
    EXPECT_TRUE(pic.indexed);
    EXPECT_EQ(pic.index, index);
    std::ostringstream log;
    ASSERT_TRUE(tvr::ImportCommand(At("art.bmp"), At("art.scr"), {}, log, err)) << err;
    EXPECT_NE(log.str().find("colour numbers kept"), std::string::npos) << log.str();
    std::vector<uint8_t> scr = Bytes(At("art.scr"));
    ASSERT_EQ(scr.size(), tvr::ScreenBytes);
    EXPECT_TRUE(std::equal(index.begin(), index.end(), scr.begin() + 768));
    // Entry 255 starts at 255 * 3 = 765, which is 768 - 3; it shows that the palette kept its
    // order through import, down to the last entry.
    EXPECT_EQ(scr[768 - 3], tvr::Reduce8(255));  // entry 255's red

    // RLE4, 6 x 3, bottom row first: a run of two numbers alternating, a
    // stretch as it is, a move, an early end of a row and of the picture.
    std::vector<tvr::Rgb> four = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // Each byte holds two pixels, the high half first, so the five numbers 3 1 2 3 1 take three
    // bytes and one more makes the count even.
    std::vector<uint8_t> codes = {
        6, 0x12, 0, 0,              // bottom row: 1 2 1 2 1 2, end of the row
        0, 5, 0x31, 0x23, 0x10, 0,  // middle row: 3 1 2 3 1, padded to a word
        0, 2, 2, 1,                 // a move 2 right and 1 up: to (7, 2), past the row
        0, 1};
    tvr::Picture bad;
    // After the five pixels x is 5, and 2 more is 7 in a row of 6. This must be an error, not a
    // move cut off at the edge or carried on into the next row.
    EXPECT_FALSE(tvr::DecodePicture(RleBmp(6, 3, 4, four, codes), bad, err));
    EXPECT_EQ(err, "not a readable BMP picture: the data is damaged (a move past the picture's edge)");
    // The same two rows, now with an end of row after the stretch, which leaves its sixth pixel
    // uncoded; the move then goes 2 right and 0 up, within the top row.
    codes = {6, 0x12, 0, 0, 0, 5, 0x31, 0x23, 0x10, 0, 0, 0, 0, 2, 2, 0, 2, 0x33, 0, 1};
    ASSERT_TRUE(tvr::DecodePicture(RleBmp(6, 3, 4, four, codes), pic, err)) << err;
    // Listed top row first, the reverse of the order in which the codes draw the rows. Pixels no
    // code reaches are number 0.
    EXPECT_EQ(pic.index, (std::vector<uint8_t>{0, 0, 3, 3, 0, 0,  // top row: moved to x 2, then 3 3, the rest 0
                                               3, 1, 2, 3, 1, 0,  // the stretch, then the end of the row
                                               1, 2, 1, 2, 1, 2}));
    // The top left pixel was skipped by the move, and it takes the colour of entry 0, black.
    EXPECT_EQ(pic.rgb[0], 0);
    EXPECT_EQ(pic.rgb[(6 + 1) * 3], 255);  // (1, 1) is red
}

// Each file holds just a format's opening bytes. Import has to recognise it, put its name into the
// error and write nothing.
TEST_F(TvrFormats, AFormatTvrDoesNotReadIsNamed) {
    struct Case {
        const char* file;
        std::vector<uint8_t> start;
        const char* named;
    } cases[] = {
        {"photo.heic", {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0}, "a HEIF file"},
        {"photo.avif", {0, 0, 0, 28, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0}, "an AVIF file"},
        {"scan.jp2", {0, 0, 0, 12, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n'}, "a JPEG 2000 file"},
        {"photo.jxl", {0xFF, 0x0A, 0xFA, 0x7F}, "a JPEG XL file"},
        {"paper.pdf", {'%', 'P', 'D', 'F', '-', '1', '.', '7'}, "a PDF file"},
        {"logo.svg", {'<', '?', 'x', 'm', 'l', ' ', '?', '>', '<', 's', 'v', 'g', '>'}, "an SVG file"},
        {"art.lbm", {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'I', 'L', 'B', 'M'}, "an IFF ILBM file"},
        {"work.xcf", {'g', 'i', 'm', 'p', ' ', 'x', 'c', 'f', ' ', 'v', '0', '1', '1'}, "a GIMP (XCF) file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> bytes = c.start;
        // Filled up with zeros, so that the file does not end right after its opening bytes.
        bytes.resize(600, 0);
        Put(At(c.file), bytes);
        std::ostringstream log;
        std::string err;
        EXPECT_FALSE(tvr::ImportCommand(At(c.file), At("out.scr"), {}, log, err));
        EXPECT_EQ(err, At(c.file).string() + ": " + c.named + ", which tvr does not read (it reads PNG, JPEG, BMP, GIF, TGA, TIFF or WebP pictures)");
        // A refused import must not leave an output file behind, not even an empty one.
        EXPECT_FALSE(fs::exists(At("out.scr")));
    }
}

// Each file declares more than 100 million pixels but holds next to no data. A decoder that
// started on the pixels first would fail with some other message, so the exact text shows that the
// size is checked before that.
TEST_F(TvrFormats, AWebPTiffOrBmpDeclaringMoreThanTheLimitIsRefusedBeforeDecoding) {
    // WebP: a lossless header of 16384 x 16384 and nothing behind it.
    std::vector<uint8_t> webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 16, 0, 0, 0, 0x2F};
    // A lossless WebP stores width - 1 and height - 1 in 14 bits each, lowest first; 16383 is the
    // largest value they hold and stands for 16384.
    uint32_t bits = 16383 | 16383u << 14;
    for (int k = 0; k < 4; ++k) webp.push_back((uint8_t)(bits >> (8 * k)));
    // Eleven zeros complete the chunk: its declared length of 16 is the signature byte, the 4
    // bytes of size and these 11.
    webp.resize(webp.size() + 11, 0);
    // The RIFF length leaves out the first 8 bytes: 36 - 8 = 28. It fits in the lowest byte, and
    // the other three are already 0.
    webp[4] = (uint8_t)(webp.size() - 8);
    // TIFF: one row of 20000 pixels written, then its height made 10000 in
    // its directory (little-endian: this machine's order).
    std::vector<uint8_t> row(20000 * 3, 128);
    // "wl" forces little-endian whatever the machine, as the byte patching below relies on it.
    std::vector<uint8_t> tiff = Tiff(At("big.tif"), "wl", {[&](TIFF* t) {
        Fields(t, 20000, 1, 3, 8, PHOTOMETRIC_RGB);
        // Replaces the 8 from Fields, so that the one strip written still matches the directory
        // once the height says 10000.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 10000);
        Rows(t, row, 1, row.size());
    }});
    // Reads n bytes at `at` as a little-endian number, starting from the highest byte.
    auto le = [&](size_t at, int n) { uint32_t v = 0; for (int k = n - 1; k >= 0; --k) v = v << 8 | tiff[at + k]; return v; };
    // Bytes 4 to 7 of a TIFF say where its first directory is. That is a 2-byte count followed by
    // entries of 12 bytes: tag, type, count, and the value at byte 8.
    size_t ifd = le(4, 4);
    for (uint32_t i = 0, n = le(ifd, 2); i < n; ++i)
        if (le(ifd + 2 + i * 12, 2) == TIFFTAG_IMAGELENGTH) {
            // 10000 is 0x2710, so the two bytes become 0x10 and 0x27. The height was 1, so any
            // higher bytes of the value are 0 already.
            tiff[ifd + 2 + i * 12 + 8] = 10000 & 255;
            tiff[ifd + 2 + i * 12 + 9] = 10000 >> 8;
        }
    // One palette entry and a lone end-of-picture code, for a picture that claims 400 million
    // pixels.
    std::vector<uint8_t> bmp = RleBmp(20000, 20000, 8, {{0, 0, 0}}, {0, 1});
    struct Case {
        const char* what;
        // A reference, so `tiff` must be fully patched before the table is used, and all three
        // vectors must outlive it.
        const std::vector<uint8_t>& bytes;
        const char* size;
    } cases[] = {{"WebP", webp, "16384 x 16384"}, {"TIFF", tiff, "20000 x 10000"}, {"BMP", bmp, "20000 x 20000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvr::Picture pic;
        std::string err;
        EXPECT_FALSE(tvr::DecodePicture(c.bytes, pic, err));
        EXPECT_EQ(err, std::string("picture too large: ") + c.size + " pixels; tvr reads at most 100 million");
    }
}

}  // namespace
