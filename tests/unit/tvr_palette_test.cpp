// SPDX-License-Identifier: GPL-3.0-or-later
// The palette in the user's hands: how many entries a picture gets, which it
// leaves alone, a palette given to map onto, the tone before the reduction,
// where a crop is taken, and one entry for each colour the screen shows.
#include <png.h>

#include <set>
#include <sstream>

#include "tools/tvr/commands.h"
#include "tools/tvr/images.h"
#include "tools/tvr/import.h"
#include "tvr_fixture.h"

namespace {

using namespace tvrtest;
using tvr::Expand6;

// Shared steps for the tests below: import a picture and read the result back as a screen, list
// the entries its visible pixels use, and write an indexed PNG whose every pixel can be predicted.
class TvrPalette : public Scratch {
protected:
    // Runs the real import command into out.scr in the test's scratch directory, then reads the
    // screen back from that file, so the checks see what was written. Each call uses the same
    // name, so a test must finish with one screen file before it imports the next. Failure is an
    // EXPECT because an ASSERT cannot return from a function with a value; the read then goes on
    // regardless.
    tvr::Screen Import(const fs::path& in, const tvr::ImportOptions& o, std::string* said = nullptr) {
        std::ostringstream log;
        std::string err;
        EXPECT_TRUE(tvr::ImportCommand(in, At("out.scr"), o, log, err)) << err;
        if (said) *said = log.str();
        std::vector<uint8_t> b = Bytes(At("out.scr"));
        // Cuts off anything after the screen itself, and pads a short file with zeros, so that the
        // conversion gets a buffer of exactly ScreenBytes.
        b.resize(tvr::ScreenBytes);
        return tvr::ScreenFromBytes(b.data());
    }
    static std::set<int> Used(const tvr::Screen& s) {
        // Only the visible pixels count; bytes of the screen after them are left out. The set is
        // ordered, which lets the tests take begin() as the lowest entry used and rbegin() as the
        // highest.
        std::set<int> used(s.pixels.begin(), s.pixels.begin() + tvr::VisibleBytes);
        return used;
    }
    // A 320 x 200 indexed PNG with a palette of `entries` grey-blue steps, in
    // bands of each entry in turn.
    static void IndexedPng(const fs::path& p, int entries, std::vector<uint8_t>* palette8 = nullptr) {
        std::vector<uint8_t> index(320 * 200);
        // Integer steps turn the row into an entry: with 40 entries each band is 5 rows, so row 0
        // gives 0 and row 199 gives 39; with 8 entries a band is 25 rows. Above 200 entries some
        // would have no row and stay unused.
        for (size_t i = 0; i < index.size(); ++i) index[i] = (uint8_t)(i / 320 * entries / 200);
        std::vector<png_color> plte(entries);
        std::vector<uint8_t> pal(768, 0);
        for (int e = 0; e < entries; ++e) {
            // Red and green climb together while blue stays at 200. With 40 entries the climb is 6
            // or 7 per entry, wider than one 6-bit step of about 4, so the entries remain
            // different colours on the DAC.
            plte[e] = {(uint8_t)(e * 255 / entries), (uint8_t)(e * 255 / entries), 200};
            std::memcpy(&pal[e * 3], &plte[e], 3);
        }
        FILE* f = std::fopen(p.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, 320, 200, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, plte.data(), entries);
        std::vector<png_bytep> rows(200);
        // libpng is handed pointers to the rows, not a copy, so index and rows must both live
        // until png_write_png has returned.
        for (int y = 0; y < 200; ++y) rows[y] = &index[(size_t)y * 320];
        png_set_rows(png, info, rows.data());
        png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        if (palette8) *palette8 = pal;
    }
};

// Imports each picture under a pair of limits and counts the entries its pixels use. The bound is
// the smaller of colours and 256 - reserve: 256 with 16 reserved leaves 240, while 64 with 192
// reserved still leaves 64.
TEST_F(TvrPalette, ColoursAndReserveBoundTheEntriesThePictureUses) {
    ASSERT_TRUE(stbi_write_png(At("photo.png").c_str(), 480, 300, 3, Photo(480, 300).data(), 480 * 3));
    IndexedPng(At("indexed.png"), 40);
    struct Case {
        const char* file;
        int colours, reserve;
        int most;        // entries the picture may use
        bool keptOwn;    // its own colour numbers kept
    } cases[] = {
        {"photo.png", 256, 0, 256, false}, {"photo.png", 16, 0, 16, false}, {"photo.png", 2, 0, 2, false},
        {"photo.png", 256, 16, 240, false}, {"photo.png", 64, 192, 64, false}, {"photo.png", 100, 10, 100, false},
        {"indexed.png", 256, 0, 40, true},   // its own numbers and order
        {"indexed.png", 40, 0, 40, true},
        {"indexed.png", 39, 0, 39, false},   // one entry too many: reduced
        {"indexed.png", 256, 8, 40, false},  // uses entries 0 to 7: renumbered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " --colours " + std::to_string(c.colours) + " --reserve " + std::to_string(c.reserve));
        tvr::ImportOptions o;
        o.colours = c.colours;
        o.reserve = c.reserve;
        std::string said;
        tvr::Screen s = Import(At(c.file), o, &said);
        std::set<int> used = Used(s);
        EXPECT_LE((int)used.size(), c.most);
        EXPECT_GE(*used.begin(), c.reserve);
        // Reserved entries must be black as well as unused by the picture.
        for (int e = 0; e < c.reserve; ++e)
            EXPECT_EQ(std::vector<uint8_t>(&s.palette[e * 3], &s.palette[e * 3 + 3]), (std::vector<uint8_t>{0, 0, 0})) << e;
        // Whether the numbering was kept is read from the command's log, so changing that wording
        // breaks this check.
        EXPECT_EQ(said.find("colour numbers kept") != std::string::npos, c.keptOwn) << said;
        if (std::string(c.file) == "indexed.png") {
            // For the photo the limit is only an upper bound, but the banded picture has 40
            // distinct colours and must fill its allowance exactly: 39 when limited to 39,
            // otherwise 40.
            EXPECT_EQ((int)used.size(), std::min(40, c.most));
        }
    }
}

TEST_F(TvrPalette, RemapGivesTheScreenExactlyTheGivenPaletteAndUsesOnlyItsEntries) {
    ASSERT_TRUE(stbi_write_png(At("photo.png").c_str(), 480, 300, 3, Photo(480, 300).data(), 480 * 3));
    // A screen file whose palette has values above 63 and repeated colours,
    // and an intro program made of it.
    tvr::Screen shared = TestScreen(256, 63);
    // Red of entry 10 becomes 84, which has a bit above the six the DAC uses. The import must hand
    // such bytes on unchanged, not masked to 20.
    shared.palette[30] = 64 + 20;
    shared.palette[767] = 255;
    // Entry 20 becomes a copy of entry 21. A given palette keeps its repeats, because its entries
    // must stay at their own numbers.
    std::memcpy(&shared.palette[60], &shared.palette[63], 3);
    Put(At("shared.scr"), tvr::ScreenFileBytes(shared));
    Put(At("SHARED.EXE"), tvr::IntroFileBytes(FakeStub(), shared, {}));
    std::vector<uint8_t> eight;
    IndexedPng(At("eight.png"), 8, &eight);
    std::vector<uint8_t> eightAsDac(768, 0);
    // The PNG holds 8-bit colours and a screen 6-bit ones, so the 8 x 3 components in use are
    // reduced; the other 744 bytes stay zero, as the imported palette must have them.
    for (int i = 0; i < 24; ++i) eightAsDac[i] = tvr::Reduce8(eight[i]);
    std::vector<uint8_t> sharedPalette(shared.palette.begin(), shared.palette.end());
    struct Case {
        const char* from;
        int reserve;
        // A reference, so sharedPalette and eightAsDac have to outlive the table.
        const std::vector<uint8_t>& palette;
        // How many entries the source really has. With eight.png the highest entry used must be
        // below 8, so the black filling after it is not used as a colour; with 5 reserved only
        // entries 5 to 7 are left.
        int entries;
    } cases[] = {
        {"shared.scr", 0, sharedPalette, 256}, {"SHARED.EXE", 0, sharedPalette, 256}, {"shared.scr", 100, sharedPalette, 256},
        {"eight.png", 0, eightAsDac, 8},       {"eight.png", 5, eightAsDac, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " --reserve " + std::to_string(c.reserve));
        tvr::ImportOptions o;
        o.reserve = c.reserve;
        std::string err;
        ASSERT_TRUE(tvr::LoadRemapPalette(At(c.from), o, err)) << err;
        for (const char* picture : {"photo.png", "eight.png"}) {
            std::string said;
            tvr::Screen s = Import(At(picture), o, &said);
            // The whole palette is compared, reserved entries included: with a given palette,
            // reserve limits the pixels but does not blacken the entries.
            EXPECT_EQ(std::vector<uint8_t>(s.palette.begin(), s.palette.end()), c.palette);
            std::set<int> used = Used(s);
            EXPECT_GE(*used.begin(), c.reserve);
            EXPECT_LT(*used.rbegin(), c.entries);
            EXPECT_NE(said.find(", mapped onto the given palette"), std::string::npos) << said;
        }
    }
    // A picture mapped onto its own palette comes back as it is.
    tvr::ImportOptions own;
    std::string err;
    ASSERT_TRUE(tvr::LoadRemapPalette(At("eight.png"), own, err)) << err;
    // With dithering off each pixel takes its own exact match, and the eight colours differ, so
    // the result must equal the band formula of IndexedPng: rows 0 to 24 give 0, rows 25 to 49
    // give 1.
    own.dither = false;
    tvr::Screen s = Import(At("eight.png"), own);
    for (size_t i = 0; i < tvr::VisibleBytes; ++i) ASSERT_EQ(s.pixels[i], (uint8_t)(i / 320 * 8 / 200)) << i;
    // What cannot give a palette.
    struct Bad {
        const char* file;
        std::string says;
    } bad[] = {
        {"photo.png", "photo.png: a PNG picture without a palette; --remap takes the palette of a screen file, an intro program or an indexed PNG or GIF"},
        {"missing.scr", "missing.scr: no such file"},
    };
    for (const Bad& b : bad) {
        tvr::ImportOptions o;
        EXPECT_FALSE(tvr::LoadRemapPalette(At(b.file), o, err));
        EXPECT_NE(err.find(b.says), std::string::npos) << err;
        // A failed load must leave the options without a palette to map onto.
        EXPECT_FALSE(o.remap);
    }
}

// Checks points of the curve within 1, which leaves room for rounding. Brightness is a percentage
// of 255, so 20 adds 51 and 220 stops at 255. Contrast turns the line about 127.5: -100 makes it
// flat, 100 makes it a step between 127 and 128.
TEST_F(TvrPalette, TheToneCurveFollowsGammaContrastAndBrightness) {
    struct Case {
        double gamma, contrast, brightness;
        std::vector<std::pair<int, int>> points;  // value in, value out
    } cases[] = {
        {1, 0, 0, {{0, 0}, {1, 1}, {100, 100}, {254, 254}, {255, 255}}},
        {2, 0, 0, {{0, 0}, {64, 128}, {255, 255}}},      // 255 * sqrt(64 / 255)
        {0.5, 0, 0, {{0, 0}, {128, 64}, {255, 255}}},
        {1, 0, 20, {{0, 51}, {100, 151}, {220, 255}}},
        {1, 0, -100, {{0, 0}, {255, 0}}},
        {1, -100, 0, {{0, 128}, {255, 128}}},
        {1, 100, 0, {{0, 0}, {127, 0}, {128, 255}, {255, 255}}},
        {1, 50, 0, {{64, 0}, {96, 50}, {160, 205}}},     // slope tan(3/8 pi) = 2.414 about 127.5
    };
    for (const Case& c : cases) {
        tvr::ImportOptions o;
        o.gamma = c.gamma;
        o.contrast = c.contrast;
        o.brightness = c.brightness;
        std::array<uint8_t, 256> curve = tvr::ToneCurve(o);
        for (auto [in, out] : c.points)
            EXPECT_NEAR(curve[in], out, 1) << "gamma " << c.gamma << " contrast " << c.contrast << " brightness "
                                           << c.brightness << " at " << in;
    }
    // Through import: a grey picture made lighter before it is reduced.
    std::vector<uint8_t> grey(320 * 200 * 3, 100);
    ASSERT_TRUE(stbi_write_png(At("grey.png").c_str(), 320, 200, 3, grey.data(), 960));
    tvr::ImportOptions o;
    o.brightness = 20;
    tvr::Screen s = Import(At("grey.png"), o);
    // Grey 100 plus 51 is 151, looked up through the entry the first pixel uses and compared in 6
    // bits.
    EXPECT_EQ(s.palette[s.pixels[0] * 3], tvr::Reduce8(151));
}

// The crop has the screen's 4:3 shape, and the position is a share of what is left over. From 800
// x 300 it takes 400 x 300, leaving 400 columns, so 0.25 starts at 100; from 300 x 400 it takes
// 300 x 225, leaving 175 rows, so 0.5 gives 87.5, cut to 87. On the axis with nothing left over
// the position has no effect.
TEST_F(TvrPalette, CropAtPlacesThePartTaken) {
    struct Case {
        int w, h;
        double x, y;
        int srcX, srcY;
    } cases[] = {
        {800, 300, 0.5, 0.5, 200, 0}, {800, 300, 0, 0.5, 0, 0}, {800, 300, 1, 0, 400, 0}, {800, 300, 0.25, 1, 100, 0},
        {300, 400, 0.5, 0.5, 0, 87}, {300, 400, 0.5, 0, 0, 0}, {300, 400, 0, 1, 0, 175},
    };
    for (const Case& c : cases) {
        tvr::Placement p = tvr::PlaceOnScreen(c.w, c.h, tvr::Fit::Crop, c.x, c.y);
        EXPECT_EQ(std::make_pair(p.srcX, p.srcY), std::make_pair(c.srcX, c.srcY)) << c.w << "x" << c.h << " at " << c.x << "," << c.y;
    }
    // A wide picture, red at its left end and blue at its right: the screen
    // shows the end the crop is taken at.
    std::vector<uint8_t> rgb(800 * 300 * 3, 255);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 800; ++x) {
            uint8_t* p = &rgb[((size_t)y * 800 + x) * 3];
            // The picture starts white, so clearing two components leaves pure red in the first
            // 100 columns and pure blue in the last 100. The middle crop covers columns 200 to 599
            // and touches neither.
            if (x < 100) p[1] = p[2] = 0;
            if (x >= 700) p[0] = p[1] = 0;
        }
    ASSERT_TRUE(stbi_write_png(At("wide.png").c_str(), 800, 300, 3, rgb.data(), 2400));
    for (auto [at, left, right] : {std::tuple{0.0, "red", "white"}, {1.0, "white", "blue"}, {0.5, "white", "white"}}) {
        tvr::ImportOptions o;
        o.fit = tvr::Fit::Crop;
        o.cropX = at;
        tvr::Screen s = Import(At("wide.png"), o);
        // Names the colour at column x of row 100 from its palette entry, where full strength is
        // 63. The columns asked for, 2 and 317, lie just inside the edges, well within a band
        // about 80 screen columns wide.
        auto name = [&](int x) {
            const uint8_t* e = &s.palette[s.pixels[100 * 320 + x] * 3];
            return std::string(e[0] == 63 && e[1] == 0 ? "red" : e[2] == 63 && e[0] == 0 ? "blue" : e[0] == 63 && e[1] == 63 ? "white" : "?");
        };
        EXPECT_EQ(name(2), left) << at;
        EXPECT_EQ(name(317), right) << at;
    }
}

TEST_F(TvrPalette, ColoursThatBecomeOneOnTheDacShareOneEntry) {
    // A 48 x 48 logo of 50 colours, in pairs one 8-bit step apart that the
    // DAC shows as one, fitted to the screen whole pixel by whole pixel.
    std::vector<uint8_t> logo(48 * 48 * 3);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            // Blocks of 5 x 10 pixels number the colours 0 to 49. Numbers 6 and 7 both get k = 11
            // and differ only in odd, which adds one 8-bit step to each component.
            int c = (x / 5 + y / 10 * 10) % 50, k = c / 2 * 2 + 5, odd = c % 2;
            uint8_t* p = &logo[((size_t)y * 48 + x) * 3];
            p[0] = (uint8_t)(Expand6((uint8_t)k) + odd), p[1] = (uint8_t)(Expand6((uint8_t)(63 - k)) + odd);
            p[2] = (uint8_t)(Expand6((uint8_t)(k / 2 + 10)) + odd);
        }
    ASSERT_TRUE(stbi_write_png(At("logo.png").c_str(), 48, 48, 3, logo.data(), 48 * 3));
    // The same at 320 x 200 in true colour: pairs of 8-bit colours one step apart.
    std::vector<uint8_t> pairs(320 * 200 * 3);
    // Greys from 0 to 199, the even ones on even rows and the odd ones on odd rows, so there are
    // many more 8-bit colours than 6-bit levels to hold them.
    for (size_t i = 0; i < 320 * 200; ++i) std::memset(&pairs[i * 3], (int)(i % 100) * 2 + (int)(i / 320 % 2), 3);
    ASSERT_TRUE(stbi_write_png(At("pairs.png").c_str(), 320, 200, 3, pairs.data(), 960));
    for (const char* file : {"logo.png", "pairs.png"}) {
        SCOPED_TRACE(file);
        std::string said;
        tvr::ImportOptions o;
        // Nearest copies pixels without blending, so enlarging the logo adds no colours of its
        // own.
        o.filter = tvr::Filter::Nearest;
        tvr::Screen s = Import(At(file), o, &said);
        int entries = 0;
        int colours = tvr::DistinctColours(s, &entries);
        // Equal counts mean that no two entries in use show the same colour.
        EXPECT_EQ(entries, colours);
        EXPECT_EQ(said.find("palette entries"), std::string::npos) << said;
    }
}

}  // namespace
