// SPDX-License-Identifier: GPL-3.0-or-later
// tvr intro and info, and how every command treats bad input.
#include <sstream>

#include "tools/tvr/commands.h"
#include "tools/tvr/report.h"
#include "tvr_fixture.h"

namespace {

using namespace tvrtest;

class TvrIntro : public Scratch {
protected:
    std::vector<uint8_t> stub;
    tvr::Screen screen = TestScreen(64, 45);
    void SetUp() override {
        Scratch::SetUp();
        stub = FakeStub();
        Put(At("TVR_EXE.EXE"), stub);
        Put(At("PIC.SCR"), tvr::ScreenFileBytes(screen));
    }
    // The layout built by hand: stub, screen file, four flags as 1/0, delay.
    std::vector<uint8_t> ByHand(const std::vector<uint8_t>& screenFile, std::array<uint8_t, 5> options) {
        std::vector<uint8_t> b = stub;
        b.insert(b.end(), screenFile.begin(), screenFile.end());
        b.insert(b.end(), options.begin(), options.end());
        return b;
    }
};

TEST_F(TvrIntro, WritesStubScreenFileAndOptionBytesAsTheCompilerDoes) {
    struct Case {
        tvr::IntroOptions o;
        std::array<uint8_t, 5> bytes;
    } cases[] = {
        {{true, false, true, false, 100}, {1, 0, 1, 0, 100}},
        {{false, false, false, false, 1}, {0, 0, 0, 0, 1}},
        {{true, true, true, true, 255}, {1, 1, 1, 1, 255}},
        {{false, true, false, true, 7}, {0, 1, 0, 1, 7}},
    };
    for (const Case& c : cases) {
        std::string err;
        ASSERT_TRUE(tvr::IntroCommand(At("PIC.SCR"), At("PIC.EXE"), {c.o, At("TVR_EXE.EXE")}, {}, err)) << err;
        std::vector<uint8_t> got = Bytes(At("PIC.EXE"));
        EXPECT_EQ(got.size(), tvr::IntroBytes);
        EXPECT_EQ(got, ByHand(tvr::ScreenFileBytes(screen), c.bytes));
    }
}

TEST_F(TvrIntro, APictureIsImportedFirst) {
    std::vector<uint8_t> rgb = Photo(400, 300);
    ASSERT_TRUE(stbi_write_png(At("photo.png").c_str(), 400, 300, 3, rgb.data(), 1200));
    std::string err;
    std::ostringstream log;
    ASSERT_TRUE(tvr::ImportCommand(At("photo.png"), At("photo.scr"), {}, log, err)) << err;
    ASSERT_TRUE(tvr::IntroCommand(At("photo.png"), At("PHOTO.EXE"),
                                  {{true, true, false, false, 20}, At("TVR_EXE.EXE")}, {}, err))
        << err;
    EXPECT_EQ(Bytes(At("PHOTO.EXE")), ByHand(Bytes(At("photo.scr")), {1, 1, 0, 0, 20}));
}

TEST_F(TvrIntro, InfoReportsTheViewersFiguresAndTheFadeLengths) {
    tvr::Screen s{};
    s.palette = {};
    for (size_t i = 0; i < tvr::VisibleBytes; ++i) s.pixels[i] = (uint8_t)(i % 3);  // entries 0, 1, 2
    uint8_t used[9] = {10, 20, 30, 40, 50, 60, 10, 20, 30 + 64};  // entry 2 is shown as entry 0
    std::memcpy(s.palette.data(), used, 9);
    s.palette[3 * 200 + 1] = 70;  // an unused entry above 63: still faded
    tvr::ScreenInfo info = tvr::Inspect(s);
    EXPECT_EQ(info.colours, 3);
    EXPECT_EQ(info.maxRed, 40);
    EXPECT_EQ(info.maxGreen, 50);
    EXPECT_EQ(info.maxBlue, 63);  // 94, capped as the viewer caps it
    EXPECT_EQ(info.above63, 2);
    EXPECT_EQ(info.above63Entries, (std::vector<int>{2, 200}));
    EXPECT_EQ(info.sharedColours, (std::vector<std::vector<int>>{{0, 2}}));
    EXPECT_EQ(info.fadeInPasses, 64);
    EXPECT_EQ(info.fadeOutPasses, 64);
    EXPECT_EQ(info.fadeOutPassesWithoutFadeIn, 95);

    Put(At("s.scr"), tvr::ScreenFileBytes(s));
    std::ostringstream out;
    std::string err;
    ASSERT_TRUE(tvr::InfoCommand(At("s.scr"), {20}, out, err)) << err;
    EXPECT_NE(out.str().find("colours used: 3\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("fade-in: 64 passes x 20 ms = 1280 ms\n"), std::string::npos) << out.str();

    // An intro's own delay is the default.
    ASSERT_TRUE(tvr::IntroCommand(At("s.scr"), At("S.EXE"), {{true, true, false, false, 9}, At("TVR_EXE.EXE")}, {}, err));
    std::ostringstream intro;
    ASSERT_TRUE(tvr::InfoCommand(At("S.EXE"), {}, intro, err)) << err;
    EXPECT_NE(intro.str().find("fade-out after a fade-in: 64 passes x 9 ms = 576 ms\n"), std::string::npos)
        << intro.str();
}

// Every failure: a clear message naming the file, false, and no file changed.
TEST_F(TvrIntro, BadInputIsRefusedWithAMessageAndNoFileChanged) {
    Put(At("short.scr"), std::vector<uint8_t>(64774, 1));
    Put(At("short.exe"), std::vector<uint8_t>(5711, 1));
    Put(At("notes.txt"), std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
    std::vector<uint8_t> png;
    {
        std::vector<uint8_t> rgb = Photo(64, 64);
        ASSERT_TRUE(stbi_write_png(At("whole.png").c_str(), 64, 64, 3, rgb.data(), 192));
        png = Bytes(At("whole.png"));
        Put(At("cut.png"), std::vector<uint8_t>(png.begin(), png.begin() + (long)png.size() / 2));
    }
    Put(At("empty.png"), {});
    Put(At("zero.exe"), std::vector<uint8_t>(tvr::IntroBytes, 0));
    std::vector<uint8_t> notMz = stub;
    notMz[0] = 0x90;
    Put(At("notmz.exe"), notMz);
    // 41 bytes of GIF that claim a 65535 x 65535 canvas and image.
    const std::vector<uint8_t> hugeGif = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0,
                                          0, 0, 0, 255, 255, 255,
                                          0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                                          2, 2, 0x4C, 0x01, 0, 0x3B, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(hugeGif.size(), 41u);
    Put(At("huge.gif"), hugeGif);
    // 43 bytes of GIF that end right after the image descriptor, where giflib
    // fails without an error code (whose text is a null pointer).
    Put(At("cut.gif"), {'G', 'I', 'F', '8', '9', 'a', 0x0C, 0, 0x0A, 0, 0x91, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0x5D,
                        0, 0, 0xFF, 0x21, 0xF9, 4, 1, 0, 0, 2, 0, 0x2C, 1, 0, 1, 0, 8, 0, 8, 0xF8, 7});
    const std::vector<uint8_t> existing = {'k', 'e', 'e', 'p'};
    Put(At("existing.out"), existing);
    fs::create_directories(At("sub"));
    Put(At("S.EXE"), ByHand(tvr::ScreenFileBytes(screen), {1, 1, 0, 0, 1}));

    struct Case {
        const char* what;
        std::function<bool(std::string&)> run;
        const char* says;
        const char* output;  // must stay as it was
    };
    std::ostringstream log;
    auto at = [&](const char* n) { return At(n); };
    std::vector<Case> cases = {
        {"import of a missing file", [&](std::string& e) { return tvr::ImportCommand(at("none.png"), at("existing.out"), {}, log, e); }, "none.png: no such file", "existing.out"},
        {"import of a truncated PNG", [&](std::string& e) { return tvr::ImportCommand(at("cut.png"), at("existing.out"), {}, log, e); }, "cut.png: not a readable", "existing.out"},
        {"import of a text file", [&](std::string& e) { return tvr::ImportCommand(at("notes.txt"), at("existing.out"), {}, log, e); }, "notes.txt: not a readable picture", "existing.out"},
        {"import onto its own input", [&](std::string& e) { return tvr::ImportCommand(at("whole.png"), at("sub/../whole.png"), {}, log, e); }, "is also an input", "whole.png"},
        {"export of a short screen file", [&](std::string& e) { return tvr::ExportCommand(at("short.scr"), at("existing.out"), {}, {}, e); }, "short.scr: 64774 bytes", "existing.out"},
        {"info of a short screen file", [&](std::string& e) { std::ostringstream o; return tvr::InfoCommand(at("short.scr"), {1}, o, e); }, "short.scr: 64774 bytes: not a picture", nullptr},
        {"intro of a short screen file", [&](std::string& e) { return tvr::IntroCommand(at("short.scr"), at("existing.out"), {.stub = at("TVR_EXE.EXE")}, {}, e); }, "short.scr: 64774 bytes: not a picture (PNG, JPEG, BMP, GIF, TGA, TIFF or WebP), a screen file (exactly 64775 bytes)", "existing.out"},
        {"intro with a short stub", [&](std::string& e) { return tvr::IntroCommand(at("PIC.SCR"), at("existing.out"), {.stub = at("short.exe")}, {}, e); }, "short.exe: 5711 bytes", "existing.out"},
        {"intro with a missing stub", [&](std::string& e) { return tvr::IntroCommand(at("PIC.SCR"), at("existing.out"), {.stub = at("none.exe")}, {}, e); }, "none.exe: no such file", "existing.out"},
        {"intro onto its stub", [&](std::string& e) { return tvr::IntroCommand(at("PIC.SCR"), at("./TVR_EXE.EXE"), {.stub = at("TVR_EXE.EXE")}, {}, e); }, "is also an input", "TVR_EXE.EXE"},
        {"intro onto its screen file", [&](std::string& e) { return tvr::IntroCommand(at("PIC.SCR"), at("sub/../PIC.SCR"), {.stub = at("TVR_EXE.EXE")}, {}, e); }, "is also an input", "PIC.SCR"},
        {"intro of a truncated picture", [&](std::string& e) { return tvr::IntroCommand(at("cut.png"), at("existing.out"), {.stub = at("TVR_EXE.EXE")}, {}, e); }, "cut.png: not a readable", "existing.out"},
        {"export into a folder", [&](std::string& e) { return tvr::ExportCommand(at("PIC.SCR"), at("sub"), {}, {}, e); }, "sub: is a directory", nullptr},
        {"preview of a screen file", [&](std::string& e) { return tvr::PreviewCommand(at("PIC.SCR"), at("existing.png"), {}, log, e); }, "PIC.SCR: a screen file, not an intro program ('tvr intro' makes one of it)", nullptr},
        {"preview onto its intro", [&](std::string& e) { return tvr::PreviewCommand(at("PIC.SCR"), at("PIC.SCR"), {}, log, e); }, "is also an input", "PIC.SCR"},
        {"import of an empty file", [&](std::string& e) { return tvr::ImportCommand(at("empty.png"), at("existing.out"), {}, log, e); }, "empty.png: empty file", "existing.out"},
        {"export of an empty file", [&](std::string& e) { return tvr::ExportCommand(at("empty.png"), at("existing.out"), {}, {}, e); }, "empty.png: empty file", "existing.out"},
        {"import of a GIF cut after its image descriptor", [&](std::string& e) { return tvr::ImportCommand(at("cut.gif"), at("existing.out"), {}, log, e); }, "cut.gif: not a readable GIF picture: the file ends too early (truncated)", "existing.out"},
        {"import of a GIF claiming 65535 x 65535", [&](std::string& e) { return tvr::ImportCommand(at("huge.gif"), at("existing.out"), {}, log, e); }, "huge.gif: picture too large: 65535 x 65535 pixels", "existing.out"},
        {"import of a screen file", [&](std::string& e) { return tvr::ImportCommand(at("PIC.SCR"), at("existing.out"), {}, log, e); }, "PIC.SCR: a screen file, not a picture", "existing.out"},
        {"export of a picture", [&](std::string& e) { return tvr::ExportCommand(at("whole.png"), at("existing.out"), {}, {}, e); }, "whole.png: a PNG picture, not a screen file or an intro program", "existing.out"},
        {"export of zero bytes of intro size", [&](std::string& e) { return tvr::ExportCommand(at("zero.exe"), at("existing.out"), {}, {}, e); }, "zero.exe: 70492 bytes: not a picture", "existing.out"},
        {"preview of zero bytes of intro size", [&](std::string& e) { return tvr::PreviewCommand(at("zero.exe"), at("show.png"), {}, log, e); }, "zero.exe: 70492 bytes: not a picture", "existing.out"},
        {"preview of a picture", [&](std::string& e) { return tvr::PreviewCommand(at("whole.png"), at("show.png"), {}, log, e); }, "whole.png: a PNG picture, not an intro program", "existing.out"},
        {"preview with the show and the sound at one path", [&](std::string& e) { return tvr::PreviewCommand(at("S.EXE"), at("existing.out"), {.wav = at("./existing.out")}, log, e); }, "existing.out: given both for the show and for the sound (--wav)", "existing.out"},
        {"intro with a stub that is no DOS program", [&](std::string& e) { return tvr::IntroCommand(at("PIC.SCR"), at("existing.out"), {.stub = at("notmz.exe")}, {}, e); }, "notmz.exe: not a DOS program (no MZ header)", "existing.out"},
        {"preview in another format", [&](std::string& e) { return tvr::PreviewCommand(at("PIC.SCR"), at("show.bmp"), {}, log, e); }, "written as .png", nullptr},
    };
    std::map<std::string, std::vector<uint8_t>> before;
    for (const auto& f : fs::directory_iterator(dir)) before[f.path().filename().string()] = f.is_regular_file() ? Bytes(f.path()) : std::vector<uint8_t>{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        EXPECT_FALSE(c.run(err));
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        std::map<std::string, std::vector<uint8_t>> after;
        for (const auto& f : fs::directory_iterator(dir)) after[f.path().filename().string()] = f.is_regular_file() ? Bytes(f.path()) : std::vector<uint8_t>{};
        EXPECT_EQ(after, before);  // nothing written, nothing left behind
    }
}

}  // namespace

namespace {

// What info says of a file, told by its content whatever its name.
TEST_F(TvrIntro, InfoTellsEachKindOfFileByItsContentWhateverItsName) {
    std::vector<uint8_t> screenFile = tvr::ScreenFileBytes(screen);
    std::vector<uint8_t> noise = Photo(256, 256);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = (uint8_t)(noise[i] ^ (i * 2654435761u >> 13));
    ASSERT_TRUE(stbi_write_png(At("noise.png").c_str(), 256, 256, 3, noise.data(), 768));
    std::vector<uint8_t> bigPng = Bytes(At("noise.png"));
    ASSERT_GT(bigPng.size(), tvr::TrailerBytes);  // as long as an intro
    ASSERT_TRUE(stbi_write_tga(At("pic.tga").c_str(), 40, 30, 3, noise.data()));
    std::vector<uint8_t> longer = stub;
    longer.insert(longer.end(), 8, 0);
    std::vector<uint8_t> overrun = stub;
    overrun[4] = 200;  // the header claims 200 pages
    std::string exportErr;
    ASSERT_TRUE(tvr::ExportCommand(At("PIC.SCR"), At("exported.png"), {}, {}, exportErr)) << exportErr;
    std::vector<uint8_t> noCode = stub;
    noCode[4] = noCode[5] = 0;  // no pages
    std::vector<uint8_t> shortMz(tvr::ScreenBytes, 0);
    shortMz[0] = 'M';
    shortMz[1] = 'Z';
    auto intro = [&](const std::vector<uint8_t>& program) {
        std::vector<uint8_t> b = program;
        b.insert(b.end(), screenFile.begin(), screenFile.end());
        for (uint8_t o : {1, 0, 0, 0, 7}) b.push_back(o);
        return b;
    };

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        std::vector<std::string> says;  // lines (or parts) of the report or the message
    } cases[] = {
        {"photo.exe", bigPng, true, {"photo.exe: PNG picture, 256 x 256 pixels\n", "'tvr import' makes one"}},
        {"pic.scr", Bytes(At("pic.tga")), true, {"pic.scr: TGA picture, 40 x 30 pixels\n", "not yet a screen file"}},
        {"exported.png", Bytes(At("exported.png")), true, {"exported.png: PNG picture, 320 x 200 pixels, indexed (256 palette entries)\n", "a screen file as tvr export writes it: 'tvr import' gives the screen file back\n"}},
        {"intro.png", intro(stub), true, {"intro.png: intro program, 70492 bytes\n", "delay 7 ms", "colours used: 64\n"}},
        {"screen.exe", screenFile, true, {"screen.exe: screen file\n", "colours used: 64\n"}},
        {"long.exe", intro(longer), true, {"note: its program part is 5720 bytes, not the 5712 bytes of TVR_EXE.EXE, so the file is 70500 bytes where an intro is 70492\n"}},
        {"overrun.exe", intro(overrun), true, {"note: its MZ header gives a program of 101968 bytes, which runs into the trailer\n"}},
        {"nocode.exe", intro(noCode), true, {"note: its MZ header gives no program code (a load image of 0 bytes, of which its header takes 32)\n"}},
        {"zero.exe", std::vector<uint8_t>(tvr::IntroBytes, 0), false, {"zero.exe: 70492 bytes: not a picture (PNG, JPEG, BMP, GIF, TGA, TIFF or WebP), a screen file (exactly 64775 bytes) or an intro program"}},
        {"mz.scr", shortMz, false, {"mz.scr: 64775 bytes: a DOS program too short for an intro"}},
        {"empty.scr", {}, false, {"empty.scr: empty file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(At(c.name), c.bytes);
        std::ostringstream out;
        std::string err;
        EXPECT_EQ(tvr::InfoCommand(At(c.name), {}, out, err), c.ok) << err;
        std::string said = c.ok ? out.str() : err;
        for (const std::string& part : c.says) EXPECT_NE(said.find(part), std::string::npos) << said;
        bool departs = c.name == std::string("long.exe") || c.name == std::string("overrun.exe") || c.name == std::string("nocode.exe");
        EXPECT_EQ(said.find("note:") != std::string::npos, departs) << said;
        EXPECT_EQ(Bytes(At(c.name)), c.bytes);  // read, never changed
    }
}

// Info holds an intro's program part against the player stub it is given:
// the same bytes, how many differ, or why the stub cannot be compared.
TEST_F(TvrIntro, InfoComparesAnIntrosProgramPartWithThePlayerStub) {
    std::string err;
    ASSERT_TRUE(tvr::IntroCommand(At("PIC.SCR"), At("PIC.EXE"), {.stub = At("TVR_EXE.EXE")}, {}, err)) << err;
    std::vector<uint8_t> other = FakeStub(6);
    Put(At("OTHER.EXE"), other);
    size_t differ = 0;
    for (size_t i = 0; i < tvr::StubBytes; ++i) differ += other[i] != stub[i];
    ASSERT_GT(differ, 0u);
    const std::string same = "program part: the player stub " + At("TVR_EXE.EXE").string() + ", byte for byte\n";
    const std::string differs = "note: its program part differs from the player stub " + At("OTHER.EXE").string() +
                                " in " + std::to_string(differ) + " of its 5712 bytes\n";
    struct Case {
        const char* what;
        std::optional<fs::path> stub;
        bool ok;
        std::string says;      // in the report or the message
        std::string saysNot;   // nor this
    } cases[] = {
        {"the stub it was built with", At("TVR_EXE.EXE"), true, same, "note:"},
        {"another stub", At("OTHER.EXE"), true, differs, "program part:"},
        {"no stub", std::nullopt, true, "intro program, 70492 bytes\n", "program part"},
        {"a stub that is not there", At("NONE.EXE"), false, "player stub " + At("NONE.EXE").string() + ": no such file", "\n"},
        {"a screen file for a stub", At("PIC.SCR"), false, "PIC.SCR: 64775 bytes; the player stub TVR_EXE.EXE is exactly 5712 bytes", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream out;
        err.clear();
        EXPECT_EQ(tvr::InfoCommand(At("PIC.EXE"), {.stub = c.stub}, out, err), c.ok) << err;
        std::string said = c.ok ? out.str() : err;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find(c.saysNot), std::string::npos) << said;
    }
    // A screen file has no program part: a stub changes nothing.
    std::ostringstream withStub, without;
    ASSERT_TRUE(tvr::InfoCommand(At("PIC.SCR"), {.stub = At("NONE.EXE")}, withStub, err)) << err;
    ASSERT_TRUE(tvr::InfoCommand(At("PIC.SCR"), {}, without, err)) << err;
    EXPECT_EQ(withStub.str(), without.str());
}

}  // namespace
