// SPDX-License-Identifier: GPL-3.0-or-later
// The screen viewer on the simulated PC: prompt, info panel, faded display
// and its endings, as the user sees and hears them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/screenfile.h"
#include "common/version.h"
#include "machine/sim/sim.h"
#include "tests/unit/screen_expect.h"
#include "viewer/viewer.h"

namespace {


struct Screen {
    std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);
    std::vector<uint8_t> pixels = std::vector<uint8_t>(64007, 0);
    std::vector<uint8_t> Bytes(size_t size = 64775) const {
        std::vector<uint8_t> b(palette);
        b.insert(b.end(), pixels.begin(), pixels.end());
        b.resize(size, 0);
        return b;
    }
    void Entry(int c, uint8_t r, uint8_t g, uint8_t bl) {
        palette[c * 3] = r;
        palette[c * 3 + 1] = g;
        palette[c * 3 + 2] = bl;
    }
};

// Colours 0..colors-1 all used, entry 0 at the given maxima, the others
// below them, every unused entry at 63.
Screen WithFigures(int colors, uint8_t r, uint8_t g, uint8_t b) {
    Screen s;
    for (int c = 0; c < 256; ++c) {
        if (c >= colors) {
            s.Entry(c, 63, 63, 63);
        } else {
            s.Entry(c, (uint8_t)(c * 7 % (r + 1)), (uint8_t)(c * 5 % (g + 1)), (uint8_t)(c * 3 % (b + 1)));
        }
    }
    s.Entry(0, r, g, b);
    for (int i = 0; i < 64007; ++i) s.pixels[i] = (uint8_t)(i * 13 % colors);
    return s;
}

const std::string Banner = TVR_TITLE " \xC4 Captured Screen Viewer";
const std::string NotFound = TVR_TITLE " \xC4 Captured Screen Viewer \xC4 File Not Found";
const std::string NoVga = TVR_TITLE " \xC4 Captured Screen Viewer \xC4 Requires VGA";
const std::string Hint = "File Name Entered can be up to 70 Characters, <Enter> Exits";

class Viewer : public ::testing::Test {
protected:
    void SetUp() override { sim::Reset(); }

    static sim::Outcome Run() { return sim::Run([] { RunProgram(ViewerMain); }); }



    // The picture's key wait polls: with no key to come the run ends there,
    // as a timeout or as a wait that can never end.
    static bool WaitingForKey(const sim::Outcome& o) {
        return o.end == sim::End::Timeout || o.end == sim::End::BlockedOnKeyboard;
    }
    static std::vector<uint8_t> Capped(const std::vector<uint8_t>& palette) {
        std::vector<uint8_t> p(palette);
        for (uint8_t& v : p) v = std::min<uint8_t>(v, 63);
        return p;
    }
    static std::vector<uint8_t> Dac(const sim::DacLoad& l) { return std::vector<uint8_t>(l.after.begin(), l.after.end()); }
    static bool AllBlack(const sim::DacLoad& l) {
        return std::all_of(l.after.begin(), l.after.end(), [](uint8_t v) { return v == 0; });
    }
    // The DAC as the last load before time t left it.
    static std::vector<uint8_t> DacBefore(uint64_t t) {
        std::vector<uint8_t> last;
        for (const sim::DacLoad& l : sim::DacLoads())
            if (l.atUs <= t) last = Dac(l);
        return last;
    }
};

TEST_F(Viewer, ThePanelShowsTheFiguresWithTheirLeadingZeros) {
    struct Case {
        int colors;
        uint8_t r, g, b;
        const char *red, *green, *blue, *count;
    } cases[] = {
        {7, 5, 0, 63, "05", "00", "63", "07"},
        {42, 63, 5, 0, "63", "05", "00", "042"},
        {100, 0, 63, 5, "00", "63", "05", "100"},
        {256, 10, 9, 62, "10", "09", "62", "256"},
        {1, 0, 0, 0, "00", "00", "00", "01"},
    };
    for (const Case& c : cases) {
        SetUp();
        sim::PutFile("C:\\PIC.SCR", WithFigures(c.colors, c.r, c.g, c.b).Bytes());
        sim::FeedText("pic.scr\r");
        sim::Outcome o = Run();
        SCOPED_TRACE(std::to_string(c.colors) + " colours");
        ASSERT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
        ExpectText(36, 19, std::string(c.red) + " ", White, Blue);
        ExpectText(36, 20, std::string(c.green) + " ", White, Blue);
        ExpectText(36, 21, std::string(c.blue) + " ", White, Blue);
        ExpectText(74, 20, std::string(c.count) + (c.colors < 10 ? "  " : " "), White, Blue);
    }
}

TEST_F(Viewer, ThePanelIsDrawnBelowThePromptWithTheNameInCapitals) {
    sim::PutFile("C:\\Pic.Scr", WithFigures(12, 30, 31, 32).Bytes());
    sim::FeedText("Pic.Scr\r");
    sim::Outcome o = Run();
    ASSERT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    // The prompt screen above.
    ExpectText(1, 3, "\xC9" + std::string(78, '\xCD') + "\xBB", White, Blue);
    ExpectText(1, 14, "\xC8" + std::string(78, '\xCD') + "\xBC", White, Blue);
    ExpectText(3, 8, "\xDA" + std::string(74, '\xC4') + "\xBF", White, Blue);
    ExpectText(Centred(Banner), 4, Banner, Yellow, Blue);
    ExpectText(Centred("Written by the Tavrolin developers"), 5, "Written by the Tavrolin developers", Yellow, Blue);
    ExpectText(Centred(Hint), 13, Hint, Yellow, Blue);
    ExpectText(5, 9, "PIC.SCR" + std::string(65, ' '), LightCyan, Blue);
    // The analysis message is gone.
    ExpectText(1, 15, std::string(80, ' '), LightGray, Black);
    // The panel.
    ExpectText(1, 16, "\xC9" + std::string(78, '\xCD') + "\xBB", White, Blue);
    ExpectText(1, 24, "\xC8" + std::string(78, '\xCD') + "\xBC", White, Blue);
    ExpectText(Centred("Image Information"), 17, "Image Information", LightGreen, Blue);
    ExpectText(1, 18, "\xC7" + std::string(40, '\xC4') + "\xC2" + std::string(37, '\xC4') + "\xB6", White, Blue);
    ExpectText(1, 22, "\xC7" + std::string(40, '\xC4') + "\xC1" + std::string(37, '\xC4') + "\xB6", White, Blue);
    for (int row = 19; row <= 21; ++row) ExpectText(42, row, "\xB3", White, Blue);
    ExpectText(5, 19, "Max Pallette Intensity   Red : ", LightCyan, Blue);
    ExpectText(5, 20, "                       Green : ", LightCyan, Blue);
    ExpectText(5, 21, "                        Blue : ", LightCyan, Blue);
    ExpectText(46, 20, "Number of Colors in Image : ", LightCyan, Blue);
    ExpectText(36, 19, "30", White, Blue);
    ExpectText(74, 20, "012", White, Blue);
    ExpectText(Centred("Press Any Key to Continue"), 23, "Press Any Key to Continue", LightGreen, Blue);
    EXPECT_EQ(sim::Cursor().col, 1);
    EXPECT_EQ(sim::Cursor().row, 3);
    EXPECT_EQ(sim::VideoMode(), 3) << "the panel is still text";
}

TEST_F(Viewer, TheSevenBytesBehindThePictureCount) {
    Screen s;
    for (int c = 0; c < 256; ++c) s.Entry(c, 63, 63, 63);
    s.Entry(0, 1, 1, 1);
    for (int i = 0; i < 7; ++i) {
        s.pixels[64000 + i] = (uint8_t)(100 + i);
        s.Entry(100 + i, (uint8_t)(10 + i), 2, 3);
    }
    sim::PutFile("C:\\TAIL.SCR", s.Bytes());
    sim::FeedText("tail.scr\r");
    Run();
    ExpectText(74, 20, "08", White, Blue);
    ExpectText(36, 19, "16", White, Blue);
    ExpectText(36, 20, "02", White, Blue);
    ExpectText(36, 21, "03", White, Blue);
}

TEST_F(Viewer, AShortFileCountsOnlyTheBytesItHolds) {
    // 100 pixels of colours 0..9, and a file that ends inside the palette.
    Screen part;
    for (int c = 0; c < 256; ++c) part.Entry(c, 50, 50, 50);
    for (int c = 0; c < 10; ++c) part.Entry(c, (uint8_t)c, (uint8_t)(2 * c), 1);
    for (int i = 0; i < 100; ++i) part.pixels[i] = (uint8_t)(i % 10);
    auto putFiles = [&] {
        sim::PutFile("C:\\FULL.SCR", WithFigures(256, 63, 63, 63).Bytes());
        sim::PutFile("C:\\PART.SCR", part.Bytes(768 + 100));
        sim::PutFile("C:\\HALF.SCR", part.Bytes(384));
    };

    // After a full file of 256 colours, so that the buffers held all of them.
    putFiles();
    sim::FeedText("full.scr\r");
    sim::FeedKey(sim::key::Space, 1'000'000);
    sim::FeedKey(sim::key::Space, 2'000'000);
    sim::FeedText("part.scr\r", 3'000'000);
    sim::Outcome o = Run();
    ASSERT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    EXPECT_EQ(sim::Beeps().size(), 2u) << "the full file was shown";
    ExpectText(74, 20, "010", White, Blue);
    ExpectText(36, 19, "09", White, Blue);
    ExpectText(36, 20, "18", White, Blue);
    ExpectText(36, 21, "01", White, Blue);

    // Shown as far as it goes: the rest of video memory is as the mode set left it.
    SetUp();
    putFiles();
    sim::SetTimeLimitUs(3'000'000);
    sim::FeedText("part.scr\r");
    sim::FeedKey(sim::key::Space, 1'000'000);
    o = Run();
    ASSERT_TRUE(WaitingForKey(o)) << "waits in the picture: " << sim::Describe(o);
    EXPECT_EQ(sim::VideoMode(), 0x13);
    std::vector<uint8_t> expected(64007, 0);
    std::copy(part.pixels.begin(), part.pixels.begin() + 100, expected.begin());
    EXPECT_EQ(sim::PeekBytes(VideoSegment, 0, 64007), expected);
    EXPECT_EQ(Dac(sim::DacLoads().back()), part.palette);

    // Ending inside the palette: no colours; the entries it lacks stay black.
    SetUp();
    putFiles();
    sim::FeedText("half.scr\r");
    o = Run();
    ASSERT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    ExpectText(74, 20, "00 ", White, Blue);
    ExpectText(36, 19, "00", White, Blue);
    SetUp();
    putFiles();
    sim::SetTimeLimitUs(3'000'000);
    sim::FeedText("half.scr\r");
    sim::FeedKey(sim::key::Space, 1'000'000);
    o = Run();
    ASSERT_TRUE(WaitingForKey(o)) << sim::Describe(o);
    std::vector<uint8_t> halfPalette(part.palette.begin(), part.palette.begin() + 384);
    halfPalette.resize(768, 0);
    EXPECT_EQ(Dac(sim::DacLoads().back()), halfPalette);
}

TEST_F(Viewer, OneCycleFadesInExactlyBellsWaitsFadesOutBellsAndPromptsAgain) {
    Screen s = WithFigures(200, 63, 40, 20);
    s.palette[3 * 5] = 90;  // above 63: the fade stops it at 63
    sim::PutFile("C:\\PIC.SCR", s.Bytes());
    sim::FeedText("pic.scr\r");
    sim::FeedKey(sim::key::Space, 1'000'000);
    sim::FeedKey(sim::key::Space, 2'000'000);
    sim::FeedText("\r", 3'000'000);
    sim::Outcome o = Run();
    EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.openHandles, 0);

    const std::vector<uint64_t>& bells = sim::Beeps();
    ASSERT_EQ(bells.size(), 2u);
    EXPECT_GT(bells[0], 1'000'000u);
    EXPECT_LT(bells[0], 2'000'000u) << "the first bell when the fade-in is over, before the key";
    EXPECT_GT(bells[1], 2'000'000u);

    const auto& loads = sim::DacLoads();
    ASSERT_FALSE(loads.empty());
    EXPECT_TRUE(AllBlack(loads.front())) << "the picture is loaded under a black palette";
    EXPECT_GT(loads.front().atUs, 1'000'000u) << "after the panel's key";
    EXPECT_EQ(DacBefore(bells[0]), Capped(s.palette)) << "exact at the end of the fade-in";
    EXPECT_TRUE(AllBlack(loads.back())) << "faded out to black";
    // 63 passes in, 64 out, every one a single step of every component.
    int in = 0, out = 0;
    for (size_t i = 1; i < loads.size(); ++i) {
        for (int k = 0; k < 768; ++k) {
            int d = (int)loads[i].after[k] - (int)loads[i - 1].after[k];
            ASSERT_LE(std::abs(d), 1) << "load " << i << " component " << k;
        }
        (loads[i].atUs < 2'000'000u ? in : out)++;
    }
    EXPECT_EQ(in, 64) << "63 steps and the pass that changed nothing";
    EXPECT_EQ(out, 64);

    // The prompt came back in text mode and the empty name ended it there.
    EXPECT_EQ(sim::VideoMode(), 3);
    ExpectText(Centred(Banner), 4, Banner, Yellow, Blue);
    ExpectText(5, 9, std::string(72, ' '), LightCyan, Blue);
    EXPECT_EQ(sim::Cursor().col, 1);
    EXPECT_EQ(sim::Cursor().row, 14);
}

TEST_F(Viewer, ThePictureGoesIntoVideoMemoryWholeAndStaysUntilAKey) {
    Screen s = WithFigures(256, 63, 63, 63);
    sim::PutFile("C:\\PIC.SCR", s.Bytes());
    sim::FeedText("pic.scr\r");
    sim::FeedKey(sim::key::Space, 1'000'000);
    sim::SetTimeLimitUs(3'000'000);
    sim::Outcome o = Run();
    ASSERT_TRUE(WaitingForKey(o)) << "waits for a key in the picture: " << sim::Describe(o);
    EXPECT_EQ(sim::VideoMode(), 0x13);
    EXPECT_EQ(sim::PeekBytes(VideoSegment, 0, 64007), s.pixels);
    EXPECT_EQ(Dac(sim::DacLoads().back()), s.palette);
    EXPECT_EQ(sim::Beeps().size(), 1u);
}

TEST_F(Viewer, AnEmptyNameEndsAtOnceWithThePromptOnDisplay) {
    sim::FeedText("\r");
    sim::Outcome o = Run();
    EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(sim::Cursor().col, 1);
    EXPECT_EQ(sim::Cursor().row, 14);
    ExpectText(Centred(Banner), 4, Banner, Yellow, Blue);
    ExpectText(Centred(Hint), 13, Hint, Yellow, Blue);
    ExpectText(5, 9, std::string(72, ' '), LightCyan, Blue);
    ExpectText(1, 15, std::string(80, ' '), LightGray, Black);
    EXPECT_EQ(sim::DosCalls(0x3D), 0) << "no file is opened";
    EXPECT_TRUE(sim::Beeps().empty());
}

TEST_F(Viewer, AFailedOpenGivesTheFileNotFoundBox) {
    struct Case {
        const char* what;
        const char* typed;
        int failSecondOpen;
    } cases[] = {
        {"a missing file", "nosuch.scr", 0},
        {"a directory", "pics", 0},
        {"a missing path", "nodir\\x.scr", 0},
        {"the second open", "pic.scr", 2},
    };
    for (const Case& c : cases) {
        SetUp();
        SCOPED_TRACE(c.what);
        sim::MakeDir("C:\\PICS");
        sim::PutFile("C:\\PIC.SCR", WithFigures(3, 1, 2, 3).Bytes());
        if (c.failSecondOpen) sim::FailDosCall(0x3D, 2, c.failSecondOpen);
        sim::FeedText(std::string(c.typed) + "\r");
        sim::FeedKey(sim::key::Space, 1'000'000);
        sim::Outcome o = Run();
        EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.openHandles, 0);
        EXPECT_EQ(sim::VideoMode(), 3);
        ExpectText(1, 3, "\xC9" + std::string(78, '\xCD') + "\xBB", White, Blue);
        ExpectText(1, 5, "\xC8" + std::string(78, '\xCD') + "\xBC", White, Blue);
        ExpectText(Centred(NotFound), 4, NotFound, Yellow, Blue);
        for (int row : {1, 2, 6, 9, 14, 20, 25}) EXPECT_EQ(sim::RowText(row), "") << "row " << row;
        EXPECT_EQ(sim::Cursor().col, 1);
        EXPECT_EQ(sim::Cursor().row, 5);
    }
}

TEST_F(Viewer, AReadFailureLeftPendingDoesNotFailTheNextOpen) {
    sim::PutFile("C:\\PIC.SCR", WithFigures(3, 1, 2, 3).Bytes());
    sim::FailDosCall(0x3F, 5, 1);  // the analysis's palette read
    sim::SetTimeLimitUs(3'000'000);
    sim::FeedText("pic.scr\r");
    sim::FeedKey(sim::key::Space, 1'000'000);
    sim::Outcome o = Run();
    EXPECT_TRUE(WaitingForKey(o)) << "the picture is shown: " << sim::Describe(o);
    EXPECT_EQ(sim::VideoMode(), 0x13);
    EXPECT_EQ(sim::RowText(4).find("File Not Found"), std::string::npos);
}

TEST_F(Viewer, AReadOnlyFileIsOpenedForReadingOnly) {
    sim::PutFile("C:\\PIC.SCR", WithFigures(3, 1, 2, 3).Bytes(), 0x01);
    sim::FeedText("pic.scr\r");
    sim::Outcome o = Run();
    ASSERT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    ExpectText(74, 20, "03", White, Blue);
}

TEST_F(Viewer, WithoutVgaThePanelIsShownAndTheKeyGivesTheRequiresVgaBox) {
    sim::SetMode13Available(false);
    sim::PutFile("C:\\PIC.SCR", WithFigures(3, 1, 2, 3).Bytes());
    sim::FeedText("pic.scr\r");
    sim::FeedKey(sim::key::Space, 1'000'000);
    sim::Outcome o = Run();
    EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(o.code, 0);
    EXPECT_GE(o.atUs, 1'000'000u) << "after the panel's key";
    ExpectText(Centred(NoVga), 4, NoVga, Yellow, Blue);
    ExpectText(1, 3, "\xC9" + std::string(78, '\xCD') + "\xBB", White, Blue);
    EXPECT_EQ(sim::RowText(20), "") << "the panel is cleared away";
    EXPECT_EQ(sim::Cursor().row, 5);
    EXPECT_EQ(sim::DosCalls(0x3D), 1) << "the file is not opened for the display";
}

TEST_F(Viewer, ATypeAheadKeyOrTheSecondCodeOfAnExtendedKeyIsDroppedAtTheWaits) {
    sim::PutFile("C:\\PIC.SCR", WithFigures(3, 1, 2, 3).Bytes());
    sim::FeedText("pic.scr\r");
    sim::FeedKey(sim::key::F1, 1'000'000);    // panel: 0, then the dropped scan code
    sim::FeedKey(sim::key::Space, 2'000'000);  // picture
    sim::FeedKey(sim::KeyFor('x'), 2'000'000); // typed ahead: dropped
    sim::FeedText("\r", 3'000'000);
    sim::Outcome o = Run();
    EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(sim::KeysLeft(), 0);
    EXPECT_EQ(sim::Beeps().size(), 2u);
    ExpectText(5, 9, std::string(72, ' '), LightCyan, Blue);
}

TEST_F(Viewer, CtrlCIsAnOrdinaryKeyAtThePromptAndTheWaits) {
    sim::PutFile("C:\\PIC.SCR", WithFigures(3, 1, 2, 3).Bytes());
    sim::FeedKey(sim::key::CtrlC);
    sim::FeedText("pic.scr\r");
    sim::FeedKey(sim::key::CtrlC, 1'000'000);
    sim::FeedKey(sim::key::CtrlC, 2'000'000);
    sim::FeedText("\r", 3'000'000);
    sim::Outcome o = Run();
    EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(sim::Beeps().size(), 2u) << "the picture was shown";
    EXPECT_EQ(sim::Cursor().row, 14);
}

}  // namespace
