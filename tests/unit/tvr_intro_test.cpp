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
        std::mt19937 rng(5);
        stub.resize(tvr::StubBytes);
        for (auto& b : stub) b = (uint8_t)rng();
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
        ASSERT_TRUE(tvr::IntroCommand(At("PIC.SCR"), At("PIC.EXE"), c.o, At("TVR_EXE.EXE"), {}, err)) << err;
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
    ASSERT_TRUE(tvr::IntroCommand(At("photo.png"), At("PHOTO.EXE"), {true, true, false, false, 20},
                                  At("TVR_EXE.EXE"), {}, err))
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
    ASSERT_TRUE(tvr::InfoCommand(At("s.scr"), 20, out, err)) << err;
    EXPECT_NE(out.str().find("colours used: 3\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("fade-in: 64 passes x 20 ms = 1280 ms\n"), std::string::npos) << out.str();

    // An intro's own delay is the default.
    ASSERT_TRUE(tvr::IntroCommand(At("s.scr"), At("S.EXE"), {true, true, false, false, 9}, At("TVR_EXE.EXE"), {}, err));
    std::ostringstream intro;
    ASSERT_TRUE(tvr::InfoCommand(At("S.EXE"), std::nullopt, intro, err)) << err;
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
    const std::vector<uint8_t> existing = {'k', 'e', 'e', 'p'};
    Put(At("existing.out"), existing);
    fs::create_directories(At("sub"));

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
        {"export of a short screen file", [&](std::string& e) { return tvr::ExportCommand(at("short.scr"), at("existing.out"), 0, e); }, "short.scr: 64774 bytes", "existing.out"},
        {"info of a short screen file", [&](std::string& e) { std::ostringstream o; return tvr::InfoCommand(at("short.scr"), 1, o, e); }, "neither a screen file", nullptr},
        {"intro of a short screen file", [&](std::string& e) { return tvr::IntroCommand(at("short.scr"), at("existing.out"), {}, at("TVR_EXE.EXE"), {}, e); }, "a screen file is exactly 64775 bytes", "existing.out"},
        {"intro with a short stub", [&](std::string& e) { return tvr::IntroCommand(at("PIC.SCR"), at("existing.out"), {}, at("short.exe"), {}, e); }, "short.exe: 5711 bytes", "existing.out"},
        {"intro with a missing stub", [&](std::string& e) { return tvr::IntroCommand(at("PIC.SCR"), at("existing.out"), {}, at("none.exe"), {}, e); }, "none.exe: no such file", "existing.out"},
        {"intro onto its stub", [&](std::string& e) { return tvr::IntroCommand(at("PIC.SCR"), at("./TVR_EXE.EXE"), {}, at("TVR_EXE.EXE"), {}, e); }, "is also an input", "TVR_EXE.EXE"},
        {"intro onto its screen file", [&](std::string& e) { return tvr::IntroCommand(at("PIC.SCR"), at("sub/../PIC.SCR"), {}, at("TVR_EXE.EXE"), {}, e); }, "is also an input", "PIC.SCR"},
        {"intro of a truncated picture", [&](std::string& e) { return tvr::IntroCommand(at("cut.png"), at("existing.out"), {}, at("TVR_EXE.EXE"), {}, e); }, "cut.png: not a readable", "existing.out"},
        {"export into a folder", [&](std::string& e) { return tvr::ExportCommand(at("PIC.SCR"), at("sub"), 0, e); }, "sub: is a directory", nullptr},
        {"preview of a screen file", [&](std::string& e) { return tvr::PreviewCommand(at("PIC.SCR"), at("existing.png"), std::nullopt, {}, 22050, log, e); }, "To be used by TVR_CMP Only - Unacceptable File Size - File Corrupt", nullptr},
        {"preview onto its intro", [&](std::string& e) { return tvr::PreviewCommand(at("PIC.SCR"), at("PIC.SCR"), std::nullopt, {}, 22050, log, e); }, "is also an input", "PIC.SCR"},
        {"preview in another format", [&](std::string& e) { return tvr::PreviewCommand(at("PIC.SCR"), at("show.bmp"), std::nullopt, {}, 22050, log, e); }, "written as .png", nullptr},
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
