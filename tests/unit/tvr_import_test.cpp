// SPDX-License-Identifier: GPL-3.0-or-later
// tvr import and export: pictures in and out of screen files.
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <map>
#include <set>

#include "tools/tvr/cli.h"
#include "tools/tvr/commands.h"
#include "tools/tvr/import.h"
#include "tools/tvr/images.h"
#include "tools/tvr/picture.h"
#include "tools/tvr/report.h"
#include "tvr_fixture.h"

namespace {

using namespace tvrtest;
using tvr::Expand6;

class TvrImport : public Scratch {
protected:
    tvr::Screen Import(const fs::path& in, tvr::ImportOptions o = {}) {
        std::ostringstream log;
        std::string err;
        fs::path out = At("out.scr");
        EXPECT_TRUE(tvr::ImportCommand(in, out, o, log, err)) << err;
        std::vector<uint8_t> b = Bytes(out);
        EXPECT_EQ(b.size(), tvr::ScreenBytes);
        b.resize(tvr::ScreenBytes);
        return tvr::ScreenFromBytes(b.data());
    }
    // The PNG's pHYs values, or {0, 0} without one.
    static std::pair<uint32_t, uint32_t> Aspect(const fs::path& p) {
        FILE* f = std::fopen(p.c_str(), "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_read_info(png, info);
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        png_get_pHYs(png, info, &x, &y, &unit);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return {x, y};
    }
};

// A 320 x 200 picture of 200 colours, all on the 6-bit grid.
std::vector<uint8_t> GridPicture() {
    std::mt19937 rng(11);
    std::vector<std::array<uint8_t, 3>> colours(200);
    for (auto& c : colours)
        for (auto& v : c) v = Expand6((uint8_t)(rng() % 64));
    std::vector<uint8_t> rgb(tvr::VisibleBytes * 3);
    for (size_t i = 0; i < tvr::VisibleBytes; ++i) {
        const auto& c = colours[(i / 3 + i / 320 * 5) % colours.size()];
        std::memcpy(&rgb[i * 3], c.data(), 3);
    }
    return rgb;
}

TEST_F(TvrImport, ColoursOnTheSixBitGridComeBackExactlyFromEveryFormat) {
    std::vector<uint8_t> rgb = GridPicture();
    struct Case {
        const char* name;
        bool (*write)(const char*, const std::vector<uint8_t>&);
    } cases[] = {
        {"grid.png", [](const char* p, const std::vector<uint8_t>& d) { return stbi_write_png(p, 320, 200, 3, d.data(), 960) != 0; }},
        {"grid.bmp", [](const char* p, const std::vector<uint8_t>& d) { return stbi_write_bmp(p, 320, 200, 3, d.data()) != 0; }},
        {"grid.tga", [](const char* p, const std::vector<uint8_t>& d) { return stbi_write_tga(p, 320, 200, 3, d.data()) != 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.write(At(c.name).c_str(), rgb));
        tvr::Screen s = Import(At(c.name));
        for (uint8_t v : s.palette) EXPECT_LE(v, 63);
        std::string err;
        ASSERT_TRUE(tvr::ExportCommand(At("out.scr"), At("back.png"), {}, {}, err)) << err;
        int w = 0, h = 0;
        EXPECT_EQ(ReadRgb(At("back.png"), w, h), rgb);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 200);
        EXPECT_EQ(tvr::Inspect(s).colours, 200);
    }
}

TEST_F(TvrImport, AScreenFileExportedAndImportedAgainComesBackByteForByte) {
    // The 7 bytes after the picture, an unused entry, and where asked values
    // above 63, which the DAC shows by their low 6 bits.
    struct Case {
        const char* what;
        std::vector<std::pair<int, uint8_t>> above63;  // palette byte, value
    } cases[] = {
        {"every value on the grid", {}},
        {"values above 63, used and unused", {{5, 200}, {301, 64 + 17}, {767, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvr::Screen s = TestScreen(256, 63);
        s.palette[300] = 17;
        for (auto [at, v] : c.above63) s.palette[at] = v;
        for (size_t i = tvr::VisibleBytes; i < tvr::PixelBytes; ++i) s.pixels[i] = (uint8_t)(i * 37);
        Put(At("in.scr"), tvr::ScreenFileBytes(s));
        std::string err;
        ASSERT_TRUE(tvr::ExportCommand(At("in.scr"), At("in.png"), {}, {}, err)) << err;
        EXPECT_EQ(Aspect(At("in.png")), std::make_pair(6u, 5u));  // 5:6 pixels: 320 x 200 on a 4:3 screen
        tvr::Picture pic;
        ASSERT_TRUE(tvr::LoadPicture(At("in.png"), pic, err)) << err;
        ASSERT_TRUE(pic.indexed);
        EXPECT_EQ(pic.palette.size(), 256u);
        EXPECT_EQ(pic.hasStoredPalette, !c.above63.empty());  // the palette as stored only where it must be
        EXPECT_EQ(Import(At("in.png")).palette, s.palette);
        EXPECT_EQ(Bytes(At("out.scr")), tvr::ScreenFileBytes(s));
    }
}

// An exported PNG whose palette was changed afterwards: the changed entry
// comes in as the PNG shows it, the others as they were stored.
TEST_F(TvrImport, AnEntryChangedAfterExportComesInAsThePngShowsIt) {
    tvr::Screen s = TestScreen(256, 63);
    s.palette[3] = 100;  // entry 1, red: shown as 36
    s.palette[6] = 70;   // entry 2, red: shown as 6
    Put(At("in.scr"), tvr::ScreenFileBytes(s));
    std::string err;
    ASSERT_TRUE(tvr::ExportCommand(At("in.scr"), At("in.png"), {}, {}, err)) << err;
    tvr::Picture pic;
    ASSERT_TRUE(tvr::LoadPicture(At("in.png"), pic, err)) << err;
    ASSERT_TRUE(pic.hasStoredPalette);
    // Written again as an editor that keeps the private chunk would, entry 1 now pure blue.
    std::vector<uint8_t> pal8(768);
    for (int i = 0; i < 256; ++i) std::memcpy(&pal8[i * 3], pic.palette[i].data(), 3);
    pal8[3] = 0, pal8[4] = 0, pal8[5] = 255;
    std::vector<uint8_t> kept(pic.tail.begin(), pic.tail.end());
    kept.insert(kept.end(), pic.storedPalette.begin(), pic.storedPalette.end());
    tvr::IndexedImage img{tvr::Width, tvr::Height, pic.index};
    ASSERT_TRUE(tvr::WriteIndexedPng(At("edited.png"), img, pal8, true, err, &kept)) << err;
    tvr::Screen want = s;
    want.palette[3] = 0, want.palette[4] = 0, want.palette[5] = 63;
    EXPECT_EQ(Import(At("edited.png")).palette, want.palette);
}

TEST_F(TvrImport, ExportShowsEachValueAsTheDacDoesAndScalesToSquarePixels) {
    tvr::Screen s{};
    s.palette = {};
    uint8_t entry1[3] = {63, 64, 100};  // 64 and 100 keep their low 6 bits: 0 and 36
    std::memcpy(&s.palette[3], entry1, 3);
    for (size_t i = 0; i < tvr::VisibleBytes; ++i) s.pixels[i] = (i / 320) % 2;  // odd rows colour 1
    Put(At("s.scr"), tvr::ScreenFileBytes(s));
    std::string err;
    ASSERT_TRUE(tvr::ExportCommand(At("s.scr"), At("s.png"), {}, {}, err)) << err;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = ReadRgb(At("s.png"), w, h);
    ASSERT_EQ(rgb.size(), 320u * 200 * 3);
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 960, rgb.begin() + 963), (std::vector<uint8_t>{255, 0, 146}));

    ASSERT_TRUE(tvr::ExportCommand(At("s.scr"), At("s3.png"), {3}, {}, err)) << err;
    rgb = ReadRgb(At("s3.png"), w, h);
    EXPECT_EQ(w, 960);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(Aspect(At("s3.png")), std::make_pair(0u, 0u));
    // 200 rows became 720: each source row 3.6 rows tall on average, in order.
    int changes = 0;
    for (int y = 1; y < h; ++y) changes += rgb[(size_t)y * w * 3] != rgb[(size_t)(y - 1) * w * 3];
    EXPECT_EQ(changes, 199);
}

TEST_F(TvrImport, AnIndexedPngOrGifKeepsItsOwnPaletteOrderAndColourNumbers) {
    // Palette in a deliberate order: entry i is (255 - i, i, 128), reduced to 6 bits on import.
    std::vector<uint8_t> pal8(768);
    for (int i = 0; i < 256; ++i) {
        pal8[i * 3] = (uint8_t)(255 - i);
        pal8[i * 3 + 1] = (uint8_t)i;
        pal8[i * 3 + 2] = 128;
    }
    tvr::IndexedImage img{320, 200, std::vector<uint8_t>(tvr::VisibleBytes)};
    for (size_t i = 0; i < img.index.size(); ++i) img.index[i] = (uint8_t)((i % 320) / 4 + 100);  // entries 100..179
    std::string err;
    ASSERT_TRUE(tvr::WriteIndexedPng(At("i.png"), img, pal8, false, err)) << err;

    // The same as a GIF, through giflib.
    int code = 0;
    GifFileType* gif = EGifOpenFileName(At("i.gif").c_str(), false, &code);
    ASSERT_NE(gif, nullptr);
    std::vector<GifColorType> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = {pal8[i * 3], pal8[i * 3 + 1], pal8[i * 3 + 2]};
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    EGifPutScreenDesc(gif, 320, 200, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, 320, 200, false, nullptr);
    for (int y = 0; y < 200; ++y) EGifPutLine(gif, &img.index[(size_t)y * 320], 320);
    EGifCloseFile(gif, &code);
    GifFreeMapObject(map);

    for (const char* name : {"i.png", "i.gif"}) {
        SCOPED_TRACE(name);
        tvr::Screen s = Import(At(name));
        EXPECT_TRUE(std::equal(img.index.begin(), img.index.end(), s.pixels.begin()));
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(s.palette[i * 3], tvr::Reduce8((uint8_t)(255 - i)));
            EXPECT_EQ(s.palette[i * 3 + 1], tvr::Reduce8((uint8_t)i));
        }
    }
}

TEST_F(TvrImport, APhotographIsReducedTo256DistinctColoursTheViewerAccepts) {
    const int w = 640, h = 480;  // 4:3, the screen's shape: no bars
    std::vector<uint8_t> rgb = Photo(w, h);
    ASSERT_TRUE(stbi_write_png(At("photo.png").c_str(), w, h, 3, rgb.data(), w * 3));
    ASSERT_TRUE(stbi_write_jpg(At("photo.jpg").c_str(), w, h, 3, rgb.data(), 90));
    for (const char* name : {"photo.png", "photo.jpg"})
        for (bool dither : {true, false}) {
            SCOPED_TRACE(std::string(name) + (dither ? " dithered" : " plain"));
            tvr::Screen s = Import(At(name), {tvr::Fit::Letterbox, dither});
            tvr::ScreenInfo info = tvr::Inspect(s);
            EXPECT_GT(info.colours, 128);
            EXPECT_LE(info.colours, 256);
            EXPECT_TRUE(info.sharedColours.empty());
            for (uint8_t v : s.palette) EXPECT_LE(v, 63);
            // Still the same picture: the mean colour of every 16 x 10 block
            // is near the source's mean there.
            double worst = 0;
            for (int by = 0; by < 20; ++by)
                for (int bx = 0; bx < 20; ++bx)
                    for (int k = 0; k < 3; ++k) {
                        double got = 0, want = 0;  // block means: 16 x 10 on the screen, 32 x 24 in the source
                        for (int y = by * 10; y < by * 10 + 10; ++y)
                            for (int x = bx * 16; x < bx * 16 + 16; ++x)
                                got += Expand6(s.palette[s.pixels[y * 320 + x] * 3 + k]) / 160.0;
                        for (int y = by * 24; y < by * 24 + 24; ++y)
                            for (int x = bx * 32; x < bx * 32 + 32; ++x)
                                want += rgb[((size_t)y * w + x) * 3 + k] / 768.0;
                        worst = std::max(worst, std::abs(got - want));
                    }
            EXPECT_LT(worst, dither ? 10.0 : 16.0);  // of 255; banding without dithering
        }
}

TEST_F(TvrImport, ManyColoursThatMeetOnTheSixBitGridBecomeOneEntryEach) {
    // 512 colours, each component one of 118..125: those show as 117, 121 or
    // 125 on the DAC, so at most 27 entries can differ.
    std::vector<uint8_t> rgb(tvr::VisibleBytes * 3);
    std::vector<double> mean(3, 0);
    for (size_t i = 0; i < tvr::VisibleBytes; ++i) {
        size_t c = (i * 37 + i / 320 * 11) % 512;
        for (int k = 0; k < 3; ++k) {
            rgb[i * 3 + k] = (uint8_t)(118 + (c >> (3 * k) & 7));
            mean[k] += rgb[i * 3 + k] / (double)tvr::VisibleBytes;
        }
    }
    ASSERT_TRUE(stbi_write_png(At("near.png").c_str(), 320, 200, 3, rgb.data(), 960));
    for (bool dither : {true, false}) {
        SCOPED_TRACE(dither ? "dithered" : "plain");
        tvr::Screen s = Import(At("near.png"), {tvr::Fit::Letterbox, dither});
        tvr::ScreenInfo info = tvr::Inspect(s);
        EXPECT_GE(info.colours, 2);
        EXPECT_LE(info.colours, 27);
        EXPECT_TRUE(info.sharedColours.empty());
        std::vector<double> got(3, 0);
        int far = 0;
        for (size_t i = 0; i < tvr::VisibleBytes; ++i)
            for (int k = 0; k < 3; ++k) {
                int shown = Expand6(s.palette[s.pixels[i] * 3 + k]);
                got[k] += shown / (double)tvr::VisibleBytes;
                far += std::abs(shown - rgb[i * 3 + k]) > 8;
            }
        EXPECT_EQ(far, 0);  // no pixel further than about one grid step
        // Rounding alone gives 121 for a mean of 121.5; dithering may come
        // closer, but in a picture that is all fine detail it need not.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], mean[k], 0.55) << "component " << k;
    }
}

TEST(TvrGridCells, EachPixelBecomesTheMeanOfItsCellOfTheSixBitGrid) {
    // 120..123 show as 121 on the DAC, 119 as 117, 124 as 125, 51..54 as 52:
    // a cell is the pixels whose three components have the same nearest DAC
    // values.
    struct Case {
        const char* what;
        std::vector<uint8_t> rgb, want;  // RGB in, RGB of the result
    } cases[] = {
        {"one cell, mean rounded", {120, 10, 200, 123, 10, 200, 121, 10, 200}, {121, 10, 200, 121, 10, 200, 121, 10, 200}},
        {"a half rounds up", {120, 10, 200, 123, 10, 200}, {122, 10, 200, 122, 10, 200}},
        {"neighbouring cells stay apart", {119, 0, 0, 120, 0, 0, 123, 0, 0, 124, 0, 0},
         {119, 0, 0, 122, 0, 0, 122, 0, 0, 124, 0, 0}},
        {"every component counts", {120, 40, 0, 120, 44, 0, 120, 40, 128},
         {120, 40, 0, 120, 44, 0, 120, 40, 128}},
        {"the ends of the scale", {0, 255, 0, 1, 254, 2, 255, 0, 255}, {1, 255, 1, 1, 255, 1, 255, 0, 255}},
        {"far apart in the picture, one cell", {51, 52, 53, 200, 0, 0, 54, 51, 52, 200, 0, 0, 52, 53, 51},
         {52, 52, 52, 200, 0, 0, 52, 52, 52, 200, 0, 0, 52, 52, 52}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> got = tvr::GridCellMeans(c.rgb);
        ASSERT_EQ(got.size(), c.rgb.size() / 3 * 4);
        std::vector<uint8_t> rgb;
        for (size_t i = 0; i < got.size(); i += 4) {
            rgb.insert(rgb.end(), &got[i], &got[i + 3]);
            EXPECT_EQ(got[i + 3], 255);
        }
        EXPECT_EQ(rgb, c.want);
        // Each result lies in the cell of the pixel it stands for.
        for (size_t i = 0; i < rgb.size(); ++i) EXPECT_EQ(tvr::Reduce8(rgb[i]), tvr::Reduce8(c.rgb[i])) << i;
    }
}

struct FitCase {
    const char* name;
    tvr::Fit fit;
    int barRows, barCols;  // black rows above the picture, black columns left of it
    int redCols;           // red columns at each side of the picture
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class TvrFit : public TvrImport, public ::testing::WithParamInterface<FitCase> {};

// The source: 800 x 300, white with red bands of 200 columns at both sides.
TEST_P(TvrFit, APictureOfAnotherShapeIsFittedAsChosen) {
    const FitCase& c = GetParam();
    std::vector<uint8_t> rgb(800 * 300 * 3);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 800; ++x) {
            bool red = x < 200 || x >= 600;
            uint8_t* p = &rgb[((size_t)y * 800 + x) * 3];
            p[0] = 255;
            p[1] = p[2] = red ? 0 : 255;
        }
    ASSERT_TRUE(stbi_write_png(At("wide.png").c_str(), 800, 300, 3, rgb.data(), 2400));
    tvr::Screen s = Import(At("wide.png"), {c.fit, true});
    auto colour = [&](int x, int y) {
        const uint8_t* e = &s.palette[s.pixels[y * 320 + x] * 3];
        return std::string(e[0] == 0 && e[1] == 0 && e[2] == 0   ? "black"
                           : e[0] == 63 && e[1] == 0 && e[2] == 0 ? "red"
                           : e[0] == 63 && e[1] == 63 && e[2] == 63 ? "white"
                                                                    : "mixed");
    };
    const int margin = 3;  // the resize filter blends the edges
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            bool inBar = y < c.barRows || y >= 200 - c.barRows || x < c.barCols || x >= 320 - c.barCols;
            bool nearBar = y < c.barRows + margin || y >= 200 - c.barRows - margin ||
                           x < c.barCols + margin || x >= 320 - c.barCols - margin;
            int px = x - c.barCols;
            bool red = px < c.redCols || px >= 320 - 2 * c.barCols - c.redCols;
            bool nearRed = std::abs(px - c.redCols) < margin || std::abs(px - (320 - 2 * c.barCols - c.redCols)) < margin;
            std::string want = inBar ? "black" : red ? "red" : "white";
            if ((!inBar && nearBar && c.barRows + c.barCols > 0) || (c.redCols > 0 && nearRed)) continue;
            ASSERT_EQ(colour(x, y), want) << "at " << x << "," << y;
        }
}

// 800 x 300 square pixels is 2.67:1; the screen is 4:3 with 5:6 pixels.
INSTANTIATE_TEST_SUITE_P(Fits, TvrFit,
                         ::testing::Values(FitCase{"letterbox", tvr::Fit::Letterbox, 50, 0, 80},
                                           FitCase{"crop", tvr::Fit::Crop, 0, 0, 0},
                                           FitCase{"stretch", tvr::Fit::Stretch, 0, 0, 80}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(TvrPlacement, ATallPictureIsPillarboxedAndCroppedTopAndBottom) {
    tvr::Placement box = tvr::PlaceOnScreen(300, 400, tvr::Fit::Letterbox);
    EXPECT_EQ(box.dstW, 180);  // 3:4 of a 4:3 screen's width: 240 square pixels, 180 of 5:6
    EXPECT_EQ(box.dstX, 70);
    EXPECT_EQ(box.dstH, 200);
    tvr::Placement crop = tvr::PlaceOnScreen(300, 400, tvr::Fit::Crop);
    EXPECT_EQ(crop.srcW, 300);
    EXPECT_EQ(crop.srcH, 225);  // 4:3 of the width
    EXPECT_EQ(crop.srcY, 87);
}

TEST(TvrGrid, EightBitValuesRoundToTheSixBitValueThatShowsClosest) {
    for (int v6 = 0; v6 < 64; ++v6) EXPECT_EQ(tvr::Reduce8(Expand6((uint8_t)v6)), v6);
    for (int v = 0; v < 256; ++v) {
        int got = std::abs(Expand6(tvr::Reduce8((uint8_t)v)) - v);
        for (int v6 = 0; v6 < 64; ++v6) EXPECT_LE(got, std::abs(Expand6((uint8_t)v6) - v)) << v;
    }
    EXPECT_EQ(Expand6(64), 0);  // the DAC keeps the low 6 bits
}

// ---- pictures as a user brings them --------------------------------------------

// A JPEG of 48 x 32 in four quadrants (red, green / blue, white) with an EXIF
// block whose orientation tag is `orientation`, in either byte order.
std::vector<uint8_t> OrientedJpeg(int orientation, bool bigEndian) {
    std::vector<uint8_t> rgb(48 * 32 * 3);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            static const uint8_t q[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
            std::memcpy(&rgb[(y * 48 + x) * 3], q[(y >= 16) * 2 + (x >= 24)], 3);
        }
    std::vector<uint8_t> jpeg;
    stbi_write_jpg_to_func([](void* c, void* d, int n) { auto* v = (std::vector<uint8_t>*)c; v->insert(v->end(), (uint8_t*)d, (uint8_t*)d + n); },
                           &jpeg, 48, 32, 3, rgb.data(), 95);
    // APP1: "Exif\0\0", a TIFF header and one IFD with the orientation (SHORT).
    auto u16 = [&](std::vector<uint8_t>& b, int v) {
        if (bigEndian) b.insert(b.end(), {(uint8_t)(v >> 8), (uint8_t)v});
        else b.insert(b.end(), {(uint8_t)v, (uint8_t)(v >> 8)});
    };
    std::vector<uint8_t> tiff = {'E', 'x', 'i', 'f', 0, 0};
    tiff.insert(tiff.end(), bigEndian ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
    u16(tiff, 42);
    u16(tiff, bigEndian ? 0 : 8);  // IFD at offset 8, as 32 bits
    u16(tiff, bigEndian ? 8 : 0);
    u16(tiff, 1);                  // one entry
    u16(tiff, 0x0112);             // Orientation
    u16(tiff, 3);                  // SHORT
    u16(tiff, bigEndian ? 0 : 1);  // count 1, as 32 bits
    u16(tiff, bigEndian ? 1 : 0);
    u16(tiff, orientation);
    u16(tiff, 0);
    u16(tiff, 0);                  // no next IFD
    u16(tiff, 0);
    std::vector<uint8_t> app1 = {0xFF, 0xE1, (uint8_t)((tiff.size() + 2) >> 8), (uint8_t)(tiff.size() + 2)};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

TEST_F(TvrImport, AJpegIsTurnedTheRightWayUpByEachOfTheEightExifOrientations) {
    // The colours seen at the shown picture's corners: top-left, top-right,
    // bottom-left, bottom-right (R red, G green, B blue, W white).
    struct Case {
        int orientation;
        int width, height;
        const char* corners;
    } cases[] = {
        {1, 48, 32, "RGBW"}, {2, 48, 32, "GRWB"}, {3, 48, 32, "WBGR"}, {4, 48, 32, "BWRG"},
        {5, 32, 48, "RBGW"}, {6, 32, 48, "BRWG"}, {7, 32, 48, "WGBR"}, {8, 32, 48, "GWRB"},
    };
    auto name = [](const uint8_t* p) {
        int r = p[0] > 128, g = p[1] > 128, b = p[2] > 128;
        return r && g && b ? 'W' : r && !g && !b ? 'R' : !r && g && !b ? 'G' : !r && !g && b ? 'B' : '?';
    };
    for (const Case& c : cases)
        for (bool bigEndian : {true, false}) {
            SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (bigEndian ? " MM" : " II"));
            tvr::Picture pic;
            std::string err;
            ASSERT_TRUE(tvr::DecodePicture(OrientedJpeg(c.orientation, bigEndian), pic, err)) << err;
            EXPECT_EQ(pic.orientation, c.orientation);
            ASSERT_EQ(pic.width, c.width);
            ASSERT_EQ(pic.height, c.height);
            std::string corners;
            for (auto [x, y] : {std::pair{4, 4}, {c.width - 5, 4}, {4, c.height - 5}, {c.width - 5, c.height - 5}})
                corners += name(&pic.rgb[((size_t)y * pic.width + x) * 3]);
            EXPECT_EQ(corners, c.corners);
        }
    // A portrait photograph (turned a quarter) is pillarboxed on the screen,
    // the same stored pixels without the tag fill its width.
    for (auto [orientation, pillarbox] : {std::pair{6, true}, {1, false}}) {
        Put(At("phone.jpg"), OrientedJpeg(orientation, true));
        tvr::Screen s = Import(At("phone.jpg"));
        const uint8_t* left = &s.palette[s.pixels[100 * 320 + 5] * 3];
        EXPECT_EQ(left[0] == 0 && left[1] == 0 && left[2] == 0, pillarbox) << orientation;
    }
}

// A PNG indexed picture written with libpng, with a tRNS chunk.
void WritePalettePng(const fs::path& p, int w, int h, const std::vector<uint8_t>& index,
                     const std::vector<std::array<uint8_t, 4>>& rgba) {
    FILE* f = std::fopen(p.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte;
    std::vector<png_byte> alpha;
    for (const auto& e : rgba) {
        plte.push_back({e[0], e[1], e[2]});
        alpha.push_back(e[3]);
    }
    png_set_PLTE(png, info, plte.data(), (int)plte.size());
    png_set_tRNS(png, info, alpha.data(), (int)alpha.size(), nullptr);
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; ++y) rows[y] = (png_bytep)&index[(size_t)y * w];
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

TEST_F(TvrImport, TransparencyShowsTheChosenBackgroundAlikeInRgbaAndIndexedPictures) {
    // Three bands: clear green, half-opaque white, opaque red; as RGBA, as an
    // indexed PNG with tRNS and as a GIF (no half-opaque there), each at
    // 320 x 200 (colour numbers kept) and at 640 x 400 (resized).
    const std::array<uint8_t, 4> bands[3] = {{0, 255, 0, 0}, {255, 255, 255, 128}, {255, 0, 0, 255}};
    for (int w : {320, 640}) {
        int h = w * 200 / 320;
        std::vector<uint8_t> rgba((size_t)w * h * 4), index((size_t)w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int band = x * 3 / w;
                std::memcpy(&rgba[((size_t)y * w + x) * 4], bands[band].data(), 4);
                index[(size_t)y * w + x] = (uint8_t)band;
            }
        ASSERT_TRUE(stbi_write_png(At("rgba.png").c_str(), w, h, 4, rgba.data(), w * 4));
        WritePalettePng(At("indexed.png"), w, h, index, {bands[0], bands[1], bands[2]});
        // The GIF: entry 0 transparent by its graphic control block, no partial alpha.
        int code = 0;
        GifFileType* gif = EGifOpenFileName(At("indexed.gif").c_str(), false, &code);
        ASSERT_NE(gif, nullptr);
        GifColorType colours[4] = {{0, 255, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 0}};
        ColorMapObject* map = GifMakeMapObject(4, colours);
        EGifSetGifVersion(gif, true);
        EGifPutScreenDesc(gif, w, h, 8, 3, map);
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = 0;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
        for (int y = 0; y < h; ++y) EGifPutLine(gif, &index[(size_t)y * w], w);
        EGifCloseFile(gif, &code);
        GifFreeMapObject(map);
        struct Case {
            const char* background;
            tvr::Rgb colour;
            uint8_t clear[3], half[3];  // 6-bit values on the screen
        } cases[] = {
            {"black", {0, 0, 0}, {0, 0, 0}, {32, 32, 32}},
            {"white", {255, 255, 255}, {63, 63, 63}, {63, 63, 63}},
            {"#0000ff", {0, 0, 255}, {0, 0, 63}, {32, 32, 63}},
        };
        for (const Case& c : cases)
            for (const char* file : {"rgba.png", "indexed.png", "indexed.gif"}) {
                SCOPED_TRACE(std::string(file) + " " + std::to_string(w) + " over " + c.background);
                tvr::Rgb parsed;
                ASSERT_TRUE(tvr::ParseColour(c.background, parsed));
                EXPECT_EQ(parsed, c.colour);
                tvr::ImportOptions o;
                o.background = parsed;
                tvr::Screen s = Import(At(file), o);
                auto at = [&](int x) { const uint8_t* e = &s.palette[s.pixels[100 * 320 + x] * 3]; return std::vector<uint8_t>(e, e + 3); };
                EXPECT_EQ(at(50), std::vector<uint8_t>(c.clear, c.clear + 3));
                if (std::string(file) != "indexed.gif") { EXPECT_EQ(at(160), std::vector<uint8_t>(c.half, c.half + 3)); }
                EXPECT_EQ(at(270), (std::vector<uint8_t>{63, 0, 0}));
            }
    }
    for (const char* wrong : {"", "blue-ish", "#12345", "1,2", "256,0,0", "#gg0000"}) {
        tvr::Rgb c;
        EXPECT_FALSE(tvr::ParseColour(wrong, c)) << wrong;
    }
}

TEST_F(TvrImport, NearestKeepsPixelArtsHardEdgesAndColoursWhereSmoothBlends) {
    // 64 x 40 pixels of four colours in a pattern, stretched to 320 x 200:
    // each pixel a 5 x 5 block.
    const uint8_t colours[4][3] = {{255, 0, 0}, {0, 0, 0}, {255, 255, 0}, {0, 85, 255}};
    std::vector<uint8_t> rgb(64 * 40 * 3);
    for (int i = 0; i < 64 * 40; ++i) std::memcpy(&rgb[i * 3], colours[(i * 7 + i / 64) % 4], 3);
    ASSERT_TRUE(stbi_write_png(At("art.png").c_str(), 64, 40, 3, rgb.data(), 64 * 3));
    tvr::ImportOptions nearest;
    nearest.fit = tvr::Fit::Stretch;
    nearest.filter = tvr::Filter::Nearest;
    tvr::Screen s = Import(At("art.png"), nearest);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint8_t* src = &rgb[((size_t)(y / 5) * 64 + x / 5) * 3];
            const uint8_t* e = &s.palette[s.pixels[y * 320 + x] * 3];
            ASSERT_EQ(std::vector<uint8_t>(e, e + 3), (std::vector<uint8_t>{tvr::Reduce8(src[0]), tvr::Reduce8(src[1]), tvr::Reduce8(src[2])}))
                << "at " << x << "," << y;
        }
    EXPECT_EQ(tvr::DistinctColours(s), 4);
    tvr::ImportOptions smooth = nearest;
    smooth.filter = tvr::Filter::Smooth;
    EXPECT_GT(tvr::DistinctColours(Import(At("art.png"), smooth)), 4);
}

TEST_F(TvrImport, ImportReportsTheDistinctColoursNotThePaletteEntriesFilled) {
    // 256 grey levels: 64 distinct on the DAC's 6-bit grid.
    std::vector<uint8_t> grey(640 * 480 * 3);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) std::memset(&grey[((size_t)y * 640 + x) * 3], (x * 256 / 640 + y) % 256, 3);
    ASSERT_TRUE(stbi_write_png(At("grey.png").c_str(), 640, 480, 3, grey.data(), 640 * 3));
    std::vector<uint8_t> few(320 * 200 * 3);
    for (size_t i = 0; i < 320 * 200; ++i) std::memset(&few[i * 3], (int)(i % 3) * 100, 3);
    ASSERT_TRUE(stbi_write_png(At("three.png").c_str(), 320, 200, 3, few.data(), 320 * 3));
    tvr::IndexedImage threeIndexed{320, 200, std::vector<uint8_t>(320 * 200)};
    for (size_t i = 0; i < 320 * 200; ++i) threeIndexed.index[i] = (uint8_t)(i % 3);
    std::string err;
    std::vector<uint8_t> greys(768, 0);
    for (int e = 0; e < 3; ++e) std::memset(&greys[e * 3], e * 100, 3);
    ASSERT_TRUE(tvr::WriteIndexedPng(At("three-indexed.png"), threeIndexed, greys, false, err)) << err;
    ASSERT_TRUE(tvr::WriteIndexedPng(At("one.png"), threeIndexed, std::vector<uint8_t>(768, 0), false, err)) << err;
    struct Case {
        const char* file;
        const char* says;
    } cases[] = {
        {"grey.png", ", 64 colours\n"},
        {"three.png", ", 3 colours, each colour its own palette entry\n"},
        {"three-indexed.png", ", 3 colours, colour numbers kept\n"},
        {"one.png", ", 1 colour in 3 palette entries, colour numbers kept\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::ostringstream log;
        std::string err;
        ASSERT_TRUE(tvr::ImportCommand(At(c.file), At("out.scr"), {}, log, err)) << err;
        EXPECT_NE(log.str().find(c.says), std::string::npos) << log.str();
    }
}

TEST_F(TvrImport, ExportWithEvenRowsGivesEveryRowTheSameHeight) {
    tvr::Screen s{};
    for (size_t i = 0; i < tvr::VisibleBytes; ++i) s.pixels[i] = (uint8_t)(i / 320 % 2);
    struct Case {
        int scale;
        bool even;
        int height;
        std::set<int> runs;  // the heights the 200 rows come out in
    } cases[] = {
        {1, false, 240, {1, 2}}, {3, false, 720, {3, 4}}, {5, false, 1200, {6}}, {10, false, 2400, {12}},
        {1, true, 200, {1}},     {2, true, 400, {2}},     {3, true, 800, {4}},  {4, true, 1000, {5}},
        {5, true, 1200, {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + (c.even ? " even" : ""));
        tvr::IndexedImage img = tvr::ScreenImage(s, c.scale, c.even);
        EXPECT_EQ(img.width, 320 * c.scale);
        ASSERT_EQ(img.height, c.height);
        std::set<int> runs;
        int run = 1, rows = 0;
        for (int y = 1; y <= img.height; ++y) {
            if (y < img.height && img.index[(size_t)y * img.width] == img.index[(size_t)(y - 1) * img.width]) {
                ++run;
                continue;
            }
            runs.insert(run);
            run = 1;
            ++rows;
        }
        EXPECT_EQ(rows, 200);
        EXPECT_EQ(runs, c.runs);
    }
}

}  // namespace

namespace {

// A picture file that stops short is refused with the cause, in each format
// whose decoder would otherwise make up the missing pixels or give a bare
// code; the whole file is read.
TEST_F(TvrImport, APictureThatStopsShortIsRefusedAsTruncated) {
    std::vector<uint8_t> rgb = Photo(64, 48);
    struct Case {
        const char* file;
        std::function<int(const char*)> write;
        const char* format;
    } cases[] = {
        {"p.png", [&](const char* f) { return stbi_write_png(f, 64, 48, 3, rgb.data(), 64 * 3); }, "PNG"},
        {"indexed.png", [&](const char* f) {
             tvr::IndexedImage img{64, 48, std::vector<uint8_t>(64 * 48)};
             for (size_t i = 0; i < img.index.size(); ++i) img.index[i] = rgb[i * 3];
             std::vector<uint8_t> greys(768);
             for (int i = 0; i < 768; ++i) greys[i] = (uint8_t)(i / 3);
             std::string err;
             return tvr::WriteIndexedPng(f, img, greys, false, err) ? 1 : 0; }, "PNG"},
        {"p.jpg", [&](const char* f) { return stbi_write_jpg(f, 64, 48, 3, rgb.data(), 90); }, "JPEG"},
        {"p.bmp", [&](const char* f) { return stbi_write_bmp(f, 64, 48, 3, rgb.data()); }, "BMP"},
        {"plain.tga", [&](const char* f) { stbi_write_tga_with_rle = 0; return stbi_write_tga(f, 64, 48, 3, rgb.data()); }, "TGA"},
        {"runs.tga", [&](const char* f) { stbi_write_tga_with_rle = 1; return stbi_write_tga(f, 64, 48, 3, rgb.data()); }, "TGA"},
        {"p.gif", [&](const char* f) {
             int code = 0;
             GifFileType* gif = EGifOpenFileName(f, false, &code);
             std::vector<GifColorType> colours(256);
             for (int i = 0; i < 256; ++i) colours[i] = {(GifByteType)i, (GifByteType)(255 - i), (GifByteType)(i * 7)};
             ColorMapObject* map = GifMakeMapObject(256, colours.data());
             EGifPutScreenDesc(gif, 64, 48, 8, 0, map);
             EGifPutImageDesc(gif, 0, 0, 64, 48, false, nullptr);
             for (int y = 0; y < 48; ++y) {
                 std::vector<GifPixelType> line(64);
                 for (int x = 0; x < 64; ++x) line[x] = rgb[(y * 64 + x) * 3];
                 EGifPutLine(gif, line.data(), 64);
             }
             GifFreeMapObject(map);
             return EGifCloseFile(gif, &code) == GIF_OK ? 1 : 0; }, "GIF"},
        {"p.webp", [&](const char* f) {
             uint8_t* out = nullptr;
             size_t n = WebPEncodeRGB(rgb.data(), 64, 48, 64 * 3, 90, &out);
             Put(f, std::vector<uint8_t>(out, out + n));
             WebPFree(out);
             return n > 0 ? 1 : 0; }, "WebP"},
        {"p.tif", [&](const char* f) {
             TIFF* t = TIFFOpen(f, "w");
             TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64);
             TIFFSetField(t, TIFFTAG_IMAGELENGTH, 48);
             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
             TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
             TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
             TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
             TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
             for (int y = 0; y < 48; ++y) TIFFWriteScanline(t, &rgb[(size_t)y * 64 * 3], y, 0);
             TIFFClose(t);
             return 1; }, "TIFF"},
        {"rle8.bmp", [&](const char* f) {
             std::vector<tvr::Rgb> palette(256);
             for (int i = 0; i < 256; ++i) palette[i] = {(uint8_t)i, (uint8_t)i, (uint8_t)i};
             std::vector<uint8_t> index(64 * 48);
             for (size_t i = 0; i < index.size(); ++i) index[i] = rgb[i * 3];
             Put(f, RleBmp(64, 48, 8, palette, Rle8(index, 64, 48)));
             return 1; }, "BMP"},
        {"p4.bmp", [&](const char* f) {
             std::vector<tvr::Rgb> palette(16);
             for (int i = 0; i < 16; ++i) palette[i] = {(uint8_t)(i * 16), (uint8_t)(i * 16), (uint8_t)(i * 16)};
             std::vector<uint8_t> index(64 * 48);
             for (size_t i = 0; i < index.size(); ++i) index[i] = rgb[i * 3] >> 4;
             Put(f, PlainBmp(64, 48, 4, palette, index));
             return 1; }, "BMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(c.write(At(c.file).c_str()));
        std::vector<uint8_t> whole = Bytes(At(c.file));
        tvr::Picture pic;
        std::string err;
        ASSERT_TRUE(tvr::DecodePicture(whole, pic, err)) << err;
        EXPECT_EQ(std::make_pair(pic.width, pic.height), std::make_pair(64, 48));
        for (size_t keep : {whole.size() * 3 / 10, whole.size() * 6 / 10, whole.size() * 9 / 10}) {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + (long)keep);
            err.clear();
            EXPECT_FALSE(tvr::DecodePicture(cut, pic, err)) << keep << " bytes";
            EXPECT_EQ(err.rfind(std::string("not a readable ") + c.format + " picture: the file ends too early (truncated)", 0), 0u) << err;
        }
    }
    stbi_write_tga_with_rle = 1;
}

}  // namespace
