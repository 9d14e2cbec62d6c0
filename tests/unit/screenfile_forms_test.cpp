// SPDX-License-Identifier: GPL-3.0-or-later
// The palette fades, the VGA test and the form toolkit on the simulated PC.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "common/console.h"
#include "common/forms.h"
#include "common/screenfile.h"
#include "machine/sim/sim.h"

namespace {

sim::Outcome Program(std::function<void()> body) {
    static std::function<void()> current;
    current = std::move(body);
    return sim::Run([] { RunProgram([] { current(); }); });
}

Palette target, working;
int hookCalls;
void CountHook() { ++hookCalls; }

struct FadeCase {
    const char* what;
    int index;      // component set in the target (or -1: all zero)
    uint8_t value;
    size_t passes;
    uint8_t final;
};

class Fades : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        hookCalls = 0;
        for (auto& c : working.c) c = 0;
        for (auto& c : target.c) c = 0;
    }
};

TEST_F(Fades, FadeInTakesTheBrightestComponentPlusOnePasses) {
    const FadeCase cases[] = {
        {"all zero", -1, 0, 1, 0},
        {"one component 63", 767, 63, 64, 63},
        {"a component of 70 stops at 63", 0, 70, 64, 63},
        {"register 255 included", 765, 40, 41, 40},
    };
    for (const FadeCase& c : cases) {
        SetUp();
        if (c.index >= 0) target.c[c.index] = c.value;
        Program([] {
            SetDacPalette(working);
            FadeIn(target, working, 3, CountHook);
        });
        const auto& loads = sim::DacLoads();
        ASSERT_EQ(loads.size(), 1 + c.passes) << c.what;
        EXPECT_EQ((size_t)hookCalls, c.passes) << c.what;
        EXPECT_EQ(FadeInPasses(target), c.passes) << c.what << ": the count reported beside the fade";
        if (c.index >= 0) {
            EXPECT_EQ(working.c[c.index], c.final) << c.what;
            EXPECT_EQ(loads.back().after[c.index], c.final) << c.what;
            // the component rises by one each pass
            for (size_t p = 1; p <= c.passes; ++p)
                EXPECT_EQ(loads[p].after[c.index], std::min<int>(p, c.final)) << c.what << " pass " << p;
        }
        // each pass waits its delay after the load
        EXPECT_NEAR((double)(sim::NowUs() - loads[1].atUs), 3000.0 * c.passes, 100.0 * c.passes) << c.what;
    }
}

TEST_F(Fades, DimComponentsFinishFirst) {
    target.c[0] = 10;
    target.c[1] = 40;
    Program([] { FadeIn(target, working, 0, nullptr); });
    const auto& loads = sim::DacLoads();
    ASSERT_EQ(loads.size(), 41u);
    EXPECT_EQ(loads[9].after[0], 10) << "10 reached on pass 10";
    EXPECT_EQ(loads[9].after[1], 10);
    EXPECT_EQ(loads[39].after[1], 40);
}

TEST_F(Fades, FadeOutCountsEveryComponentToZero) {
    for (int i = 0; i < 768; ++i) working.c[i] = (uint8_t)(i % 41);
    working.c[100] = 90;  // above 63: counted down one step per pass too
    EXPECT_EQ(FadeOutPasses(working), 91u) << "the count reported beside the fade";
    Program([] { FadeOut(working, 0, CountHook); });
    EXPECT_EQ(sim::DacLoads().size(), 91u);
    EXPECT_EQ(hookCalls, 91);
    EXPECT_TRUE(std::all_of(working.c, working.c + 768, [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(sim::DacLoads()[39].after[40], 0) << "40 reached 0 on pass 40";
}

TEST_F(Fades, VgaTestSetsMode13AndFailsWithoutIt) {
    static bool present;
    Program([] { present = IsVgaPresent(); });
    EXPECT_TRUE(present);
    EXPECT_EQ(sim::VideoMode(), 0x13);
    sim::Reset();
    sim::SetMode13Available(false);
    Program([] { present = IsVgaPresent(); });
    EXPECT_FALSE(present);
}

TEST_F(Fades, GetDacPaletteReadsAll256Registers) {
    sim::Palette p;
    for (int i = 0; i < 768; ++i) p[i] = (uint8_t)((i * 5) & 63);
    sim::SetDac(p);
    Program([] { GetDacPalette(working); });
    EXPECT_TRUE(std::equal(p.begin(), p.end(), working.c));
}

// ---- the form toolkit ---------------------------------------------------------

class Forms : public ::testing::Test {
protected:
    void SetUp() override { sim::Reset(); }
};

std::string Repeat(char c, int n) { return std::string(n, c); }

TEST_F(Forms, CenterLinePutsTheMiddleOnColumn41AndCutsAt78) {
    struct Case {
        std::string text;
        int first;  // column of the first character
        size_t len;
    } cases[] = {{"", 41, 0}, {"abcde", 39, 5}, {"abcdef", 38, 6}, {Repeat('x', 78), 2, 78}, {Repeat('y', 90), 2, 78}};
    for (const Case& c : cases) {
        SetUp();
        static std::string text;
        static uint8_t col, row;
        text = c.text;
        Program([] {
            CenterLine(4, text.c_str());
            col = CursorCol();
            row = CursorRow();
        });
        std::string row4 = sim::RowText(4);
        EXPECT_EQ(row4, c.len ? std::string(c.first - 1, ' ') + c.text.substr(0, c.len) : "") << c.text;
        EXPECT_EQ(col, c.first + c.len) << c.text;
        EXPECT_EQ(row, 4) << c.text;
    }
}

TEST_F(Forms, FrameStylesDrawTheirSixCharacters) {
    struct Case {
        int style;
        uint8_t h, v, tl, tr, bl, br;
    } cases[] = {
        {1, 196, 179, 218, 191, 192, 217},
        {2, 205, 186, 201, 187, 200, 188},
        {3, 205, 179, 213, 184, 212, 190},
        {4, 196, 186, 214, 183, 211, 189},
    };
    for (const Case& c : cases) {
        SetUp();
        static int style;
        style = c.style;
        Program([] {
            SetColors(15, 1);
            DrawFrame(3, 8, 78, 10, (int16_t)style);
        });
        EXPECT_EQ(sim::ScreenCell(3, 8).ch, c.tl) << c.style;
        EXPECT_EQ(sim::ScreenCell(4, 8).ch, c.h) << c.style;
        EXPECT_EQ(sim::ScreenCell(77, 8).ch, c.h) << c.style;
        EXPECT_EQ(sim::ScreenCell(78, 8).ch, c.tr) << c.style;
        EXPECT_EQ(sim::ScreenCell(3, 9).ch, c.v) << c.style;
        EXPECT_EQ(sim::ScreenCell(40, 9).ch, ' ') << c.style;
        EXPECT_EQ(sim::ScreenCell(78, 9).ch, c.v) << c.style;
        EXPECT_EQ(sim::ScreenCell(3, 10).ch, c.bl) << c.style;
        EXPECT_EQ(sim::ScreenCell(78, 10).ch, c.br) << c.style;
        EXPECT_EQ(sim::ScreenCell(2, 9).ch, ' ') << "nothing outside";
        EXPECT_EQ(sim::ScreenCell(79, 9).ch, ' ') << "nothing outside";
        EXPECT_EQ(sim::ScreenCell(3, 8).attr, 0x1F);
        EXPECT_EQ(sim::ScreenCell(40, 9).attr, 0x1F) << "the interior takes the background";
    }
}

TEST_F(Forms, FullWidthFrameFillsItsRowsAndParksTheCursor) {
    static uint8_t col, row;
    Program([] {
        DrawFrame(1, 3, 80, 14, 2);
        col = CursorCol();
        row = CursorRow();
    });
    EXPECT_EQ(sim::RowText(3), "\xC9" + Repeat('\xCD', 78) + "\xBB");
    for (int r = 4; r <= 13; ++r) EXPECT_EQ(sim::RowText(r), "\xBA" + Repeat(' ', 78) + "\xBA") << r;
    EXPECT_EQ(sim::RowText(14), "\xC8" + Repeat('\xCD', 78) + "\xBC");
    EXPECT_EQ(sim::RowText(15), "") << "the wrap after column 80 wrote nothing";
    EXPECT_EQ(col, 1);
    EXPECT_EQ(row, 1);
}

TEST_F(Forms, DegenerateFrames) {
    Program([] {
        DrawFrame(10, 2, 11, 3, 1);   // two columns, no middle rows
        DrawFrame(20, 5, 20, 5, 1);   // right <= left, bottom = top
        DrawFrame(30, 9, 31, 7, 1);   // bottom < top
    });
    EXPECT_EQ(sim::RowText(2).substr(9), "\xDA\xBF");
    EXPECT_EQ(sim::RowText(3).substr(9), "\xC0\xD9");
    EXPECT_EQ(sim::RowText(5).substr(19), "\xC0\xD9") << "the bottom line overwrites the top line";
    EXPECT_EQ(sim::RowText(9).substr(29), "\xDA\xBF");
    EXPECT_EQ(sim::RowText(7).substr(29), "\xC0\xD9");
    EXPECT_EQ(sim::RowText(8), "");
}

TEST_F(Forms, UpperCaseChangesOnlyAToZ) {
    char out[64];
    UpperCase("title-2.scr \x81\xA4", out);
    EXPECT_STREQ(out, "TITLE-2.SCR \x81\xA4");
    UpperCase("", out);
    EXPECT_STREQ(out, "");
}

TEST_F(Forms, FileExistsMeansCanBeOpenedAndLeavesNoStatus) {
    sim::PutFile("C:\\PIC.SCR", "x");
    sim::PutFile("C:\\RO.SCR", "x", 0x01);
    sim::MakeDir("C:\\SUB");
    struct Case {
        const char* name;
        bool exists;
    } cases[] = {{"C:\\PIC.SCR", true}, {"pic.scr", true}, {"C:\\RO.SCR", true}, {"", false}, {"C:\\SUB", false}, {"NONE.SCR", false}};
    for (const Case& c : cases) {
        static const char* name;
        static bool result;
        static uint16_t status;
        static int handles;
        name = c.name;
        Program([] {
            result = FileExists(name);
            status = IoStatus();
            handles = sim::OpenHandles();
        });
        EXPECT_EQ(result, c.exists) << c.name;
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_EQ(handles, 0) << c.name;
    }
}

TEST_F(Forms, EnsureTextModeKeepsModes2And3Only) {
    struct Case {
        uint8_t mode;
        bool kept;
    } cases[] = {{2, true}, {3, true}, {7, false}, {1, false}, {0, false}};  // 13h never survives the start-up
    for (const Case& c : cases) {
        SetUp();
        sim::SetVideoMode(c.mode);
        Program([] {
            WriteText("keep");
            EnsureTextMode();
        });
        EXPECT_EQ(sim::VideoMode(), c.kept ? c.mode : 3) << int(c.mode);
        EXPECT_EQ(sim::RowText(1), c.kept ? "keep" : "") << "mode " << int(c.mode);
    }
}

}  // namespace
