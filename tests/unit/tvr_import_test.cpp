// tvr import and export: pictures in and out of screen files.
#include <gif_lib.h>
#include <png.h>

#include <map>
#include <set>

#include "tools/tvr/commands.h"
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
        ASSERT_TRUE(tvr::ExportCommand(At("out.scr"), At("back.png"), 0, err)) << err;
        int w = 0, h = 0;
        EXPECT_EQ(ReadRgb(At("back.png"), w, h), rgb);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 200);
        EXPECT_EQ(tvr::Inspect(s).colours, 200);
    }
}

TEST_F(TvrImport, AScreenFileExportedAndImportedAgainKeepsItsColourNumbersAndPalette) {
    tvr::Screen s = TestScreen(256, 63);
    s.palette[300] = 17;  // an unused entry too
    Put(At("in.scr"), tvr::ScreenFileBytes(s));
    std::string err;
    ASSERT_TRUE(tvr::ExportCommand(At("in.scr"), At("in.png"), 0, err)) << err;
    EXPECT_EQ(Aspect(At("in.png")), std::make_pair(6u, 5u));  // 5:6 pixels: 320 x 200 on a 4:3 screen
    tvr::Picture pic;
    ASSERT_TRUE(tvr::LoadPicture(At("in.png"), pic, err)) << err;
    ASSERT_TRUE(pic.indexed);
    EXPECT_EQ(pic.palette.size(), 256u);
    EXPECT_EQ(Import(At("in.png")).palette, s.palette);
    EXPECT_EQ(Bytes(At("out.scr")), tvr::ScreenFileBytes(s));
}

TEST_F(TvrImport, ExportShowsEachValueAsTheDacDoesAndScalesToSquarePixels) {
    tvr::Screen s{};
    s.palette = {};
    uint8_t entry1[3] = {63, 64, 100};  // 64 and 100 keep their low 6 bits: 0 and 36
    std::memcpy(&s.palette[3], entry1, 3);
    for (size_t i = 0; i < tvr::VisibleBytes; ++i) s.pixels[i] = (i / 320) % 2;  // odd rows colour 1
    Put(At("s.scr"), tvr::ScreenFileBytes(s));
    std::string err;
    ASSERT_TRUE(tvr::ExportCommand(At("s.scr"), At("s.png"), 0, err)) << err;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = ReadRgb(At("s.png"), w, h);
    ASSERT_EQ(rgb.size(), 320u * 200 * 3);
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 960, rgb.begin() + 963), (std::vector<uint8_t>{255, 0, 146}));

    ASSERT_TRUE(tvr::ExportCommand(At("s.scr"), At("s3.png"), 3, err)) << err;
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

struct FitCase {
    const char* name;
    tvr::Fit fit;
    int barRows, barCols;  // black rows above the picture, black columns left of it
    int redCols;           // red columns at each side of the picture
};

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

}  // namespace
