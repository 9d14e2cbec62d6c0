// SPDX-License-Identifier: GPL-3.0-or-later
// tvr preview: the player's own show, frame by frame, and its sound.
#include <gif_lib.h>
#include <sndfile.h>

#include "tools/tvr/images.h"
#include "tools/tvr/picture.h"
#include "tools/tvr/preview.h"
#include "tvr_fixture.h"

namespace {

using namespace tvrtest;

std::vector<uint8_t> IntroOf(const tvr::Screen& s, std::array<uint8_t, 5> options) {
    std::vector<uint8_t> b(tvr::StubBytes, 0x90);
    std::vector<uint8_t> sc = tvr::ScreenFileBytes(s);
    b.insert(b.end(), sc.begin(), sc.end());
    b.insert(b.end(), options.begin(), options.end());
    return b;
}

// The show's palette at fade-in pass k: every component min(target, k, 63).
std::vector<uint8_t> Step(const tvr::Screen& s, int k) {
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 768; ++i) p[i] = tvr::Expand6((uint8_t)std::min({(int)s.palette[i], k, 63}));
    return p;
}

// The show's palette at fade-out pass k: every component lowered by k, to 0.
std::vector<uint8_t> Down(const tvr::Screen& s, int k) {
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 768; ++i) p[i] = tvr::Expand6((uint8_t)std::max(std::min((int)s.palette[i], 63) - k, 0));
    return p;
}

uint32_t Get32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

class TvrPreview : public Scratch {};

TEST_F(TvrPreview, EachFadeTakesBrightestPlusOnePassesOfTheStepDelayAroundTheHeldPicture) {
    const int M = 40, delayMs = 10;
    tvr::Screen s = TestScreen(64, M);
    tvr::Recording r;
    std::string err;
    ASSERT_TRUE(tvr::RecordIntro(IntroOf(s, {1, 1, 0, 0, delayMs}), {1.5, 0}, r, err)) << err;
    const auto& f = r.show.frames;
    // The black load, M + 1 fade-in passes, the final palette once more (held
    // until the key), M + 1 fade-out passes.
    ASSERT_EQ(f.size(), 2u + 2 * (M + 1));
    EXPECT_EQ(f[0].palette8, Step(s, 0));
    for (int k = 1; k <= M + 1; ++k) {
        EXPECT_TRUE(f[k].palette8 == Step(s, k)) << "fade-in pass " << k;
        EXPECT_NEAR(f[k].durationUs, delayMs * 1000, 100) << "fade-in pass " << k;
    }
    EXPECT_EQ(f[M + 2].palette8, Step(s, 63));
    EXPECT_NEAR(f[M + 2].durationUs, 1500000, 1000);  // the hold
    for (int k = 1; k <= M + 1; ++k) {
        EXPECT_TRUE(f[M + 2 + k].palette8 == Down(s, k)) << "fade-out pass " << k;
        EXPECT_NEAR(f[M + 2 + k].durationUs, delayMs * 1000, 100) << "fade-out pass " << k;
    }
    EXPECT_EQ(f.back().palette8, Step(s, 0));
    uint64_t total = 0;
    for (const auto& x : f) total += x.durationUs;
    EXPECT_EQ(total, r.totalUs);
    // The picture is the screen file's.
    EXPECT_TRUE(std::equal(r.show.image.index.begin(), r.show.image.index.end(), s.pixels.begin()));
    EXPECT_TRUE(r.tones.empty() || std::all_of(r.tones.begin(), r.tones.end(), [](auto& t) { return t.hz == 0; }));
}

TEST_F(TvrPreview, WithoutAFadeInThePictureShowsAtOnceAndFadesFromTheFilesOwnBytes) {
    tvr::Screen s = TestScreen(16, 30);
    s.palette[4] = 70;  // shown as 70 & 63 = 6; counted down from 70
    tvr::Recording r;
    std::string err;
    ASSERT_TRUE(tvr::RecordIntro(IntroOf(s, {0, 1, 0, 0, 5}), {0.5, 0}, r, err)) << err;
    ASSERT_EQ(r.show.frames.size(), 2u + 71);
    EXPECT_EQ(r.show.frames[1].palette8, tvr::Palette8(s.palette.data()));
    EXPECT_EQ(r.show.frames[1].palette8[4], tvr::Expand6(6));
    EXPECT_EQ(r.show.frames.back().palette8, Step(s, 0));
}

TEST_F(TvrPreview, TheAnimatedPngHoldsOneFramePerPaletteLoadWithTheTrueDurations) {
    tvr::Screen s = TestScreen(100, 20);
    tvr::Recording r;
    std::string err;
    ASSERT_TRUE(tvr::RecordIntro(IntroOf(s, {1, 1, 1, 1, 3}), {0.25, 0}, r, err)) << err;
    ASSERT_TRUE(tvr::WriteApng(At("show.png"), r.show, err)) << err;
    std::vector<uint8_t> b = Bytes(At("show.png"));
    uint32_t frames = 0, fctl = 0, fdat = 0, expectSeq = 0;
    double seconds = 0;
    bool seqInOrder = true, phys56 = false;
    for (size_t pos = 8; pos + 12 <= b.size();) {
        uint32_t len = Get32(&b[pos]);
        std::string type((const char*)&b[pos + 4], 4);
        const uint8_t* d = &b[pos + 8];
        if (type == "acTL") frames = Get32(d);
        if (type == "pHYs") phys56 = Get32(d) == 6 && Get32(d + 4) == 5;
        if (type == "fcTL" || type == "fdAT") {
            seqInOrder = seqInOrder && Get32(d) == expectSeq++;
        }
        if (type == "fcTL") {
            ++fctl;
            uint16_t num = (uint16_t)(d[20] << 8 | d[21]), den = (uint16_t)(d[22] << 8 | d[23]);
            seconds += (double)num / (den ? den : 100);
        }
        if (type == "fdAT") ++fdat;
        pos += 12 + len;
    }
    EXPECT_EQ(frames, r.show.frames.size());
    EXPECT_EQ(fctl, frames);
    EXPECT_GE(fdat, frames - 1);
    EXPECT_TRUE(seqInOrder);
    EXPECT_TRUE(phys56);
    EXPECT_NEAR(seconds, r.totalUs / 1e6, 0.0001);
    // An ordinary PNG reader sees the first frame: black.
    int w = 0, h = 0;
    std::vector<uint8_t> first = ReadRgb(At("show.png"), w, h);
    ASSERT_EQ(first.size(), 320u * 200 * 3);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(TvrPreview, TheGifMergesFramesToItsTenMillisecondClockAndKeepsTheTotal) {
    tvr::Screen s = TestScreen(100, 63);
    tvr::Recording r;
    std::string err;
    ASSERT_TRUE(tvr::RecordIntro(IntroOf(s, {1, 1, 0, 0, 4}), {0.3, 0}, r, err)) << err;
    std::vector<tvr::GifFrame> frames = tvr::GifFrames(r.show);
    ASSERT_TRUE(tvr::WriteGif(At("show.gif"), r.show, err)) << err;
    int code = 0;
    GifFileType* gif = DGifOpenFileName(At("show.gif").c_str(), &code);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    ASSERT_EQ((size_t)gif->ImageCount, frames.size());
    int total = 0;
    for (int i = 0; i < gif->ImageCount; ++i) {
        GraphicsControlBlock gcb;
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK);
        if (i + 1 < gif->ImageCount) { EXPECT_GE(gcb.DelayTime, 2) << "frame " << i; }
        total += gcb.DelayTime;
    }
    EXPECT_NEAR(total * 10.0, r.totalUs / 1000.0, 10.0);
    // Fewer frames than palette loads (4 ms passes), but it ends on black.
    EXPECT_LT(frames.size(), r.show.frames.size());
    const ColorMapObject* last = gif->SavedImages[gif->ImageCount - 1].ImageDesc.ColorMap;
    ASSERT_NE(last, nullptr);
    for (int c = 0; c < 256; ++c) EXPECT_EQ(last->Colors[c].Red | last->Colors[c].Green | last->Colors[c].Blue, 0);
    DGifCloseFile(gif, &code);
}

// A show read back as a picture: its first frame (dark, early in the
// fade-in), with its number of frames told; a still picture has one.
TEST_F(TvrPreview, AShowReadAsAPictureIsItsFirstFrameOfAllItsFrames) {
    tvr::Screen s = TestScreen(100, 30);
    tvr::Recording r;
    std::string err;
    ASSERT_TRUE(tvr::RecordIntro(IntroOf(s, {1, 1, 0, 0, 4}), {0.2, 0}, r, err)) << err;
    ASSERT_TRUE(tvr::WriteApng(At("show.png"), r.show, err)) << err;
    ASSERT_TRUE(tvr::WriteGif(At("show.gif"), r.show, err)) << err;
    ASSERT_TRUE(tvr::WriteIndexedPng(At("still.png"), tvr::ScreenImage(s, 0), tvr::Palette8(s.palette.data()), true, err)) << err;
    std::vector<tvr::GifFrame> gifFrames = tvr::GifFrames(r.show);
    struct Case {
        const char* file;
        size_t frames;
        std::vector<uint8_t> palette8;  // the first frame's colours
    } cases[] = {
        {"show.png", r.show.frames.size(), r.show.frames[0].palette8},
        {"show.gif", gifFrames.size(), r.show.frames[gifFrames[0].showFrame].palette8},
        {"still.png", 1, tvr::Palette8(s.palette.data())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        tvr::Picture pic;
        ASSERT_TRUE(tvr::LoadPicture(At(c.file), pic, err)) << err;
        EXPECT_EQ((size_t)pic.frames, c.frames);
        ASSERT_EQ(pic.rgb.size(), tvr::VisibleBytes * 3);
        size_t wrong = 0;
        for (size_t i = 0; i < tvr::VisibleBytes; ++i)
            for (int k = 0; k < 3; ++k) wrong += pic.rgb[i * 3 + k] != c.palette8[s.pixels[i] * 3 + k];
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_GT(r.show.frames.size(), gifFrames.size());
    EXPECT_GT(gifFrames.size(), 2u);
}

TEST_F(TvrPreview, TheWavRisesFrom250HzAndFallsBackAsThePlayersTones) {
    const int M = 12;
    tvr::Screen s = TestScreen(32, M);
    tvr::Recording r;
    std::string err;
    ASSERT_TRUE(tvr::RecordIntro(IntroOf(s, {1, 1, 1, 1, 100}), {0.5, 0}, r, err)) << err;
    ASSERT_TRUE(tvr::WriteWav(At("show.wav"), r, 22050, err)) << err;
    SF_INFO info{};
    SNDFILE* f = sf_open(At("show.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.samplerate, 22050);
    EXPECT_EQ(info.channels, 1);
    std::vector<short> pcm((size_t)info.frames);
    ASSERT_EQ(sf_read_short(f, pcm.data(), info.frames), info.frames);
    sf_close(f);
    EXPECT_NEAR(info.frames / 22050.0, r.totalUs / 1e6, 0.001);

    // The pitch over a window, from its first to its last rising edge.
    auto pitch = [&](uint64_t fromUs, uint64_t toUs) {
        size_t a = (size_t)(fromUs * 22050 / 1000000), b = (size_t)(toUs * 22050 / 1000000);
        std::vector<size_t> rises;
        for (size_t i = a + 1; i < b && i < pcm.size(); ++i)
            if (pcm[i - 1] <= 0 && pcm[i] > 0) rises.push_back(i);
        if (rises.size() < 2) return 0.0;
        return (rises.size() - 1) * 22050.0 / (double)(rises.back() - rises.front());
    };
    std::vector<double> heard, expected;
    uint64_t t = 0;
    for (size_t i = 0; i < r.show.frames.size(); ++i) {
        uint64_t d = r.show.frames[i].durationUs;
        bool fadeIn = i >= 1 && i <= M + 1, fadeOut = i >= M + 3;
        if (fadeIn || fadeOut) {
            heard.push_back(pitch(t + 2000, t + d - 2000));
            expected.push_back(fadeIn ? 250.0 + (double)(i - 1) : 251.0 + M - (double)(i - (M + 3)));
        }
        if (i == M + 2) { EXPECT_EQ(pitch(t + 2000, t + d - 2000), 0.0) << "silent while the picture is held"; }
        t += d;
    }
    ASSERT_EQ(heard.size(), 2u * (M + 1));
    for (size_t i = 0; i < heard.size(); ++i) EXPECT_NEAR(heard[i], expected[i], 0.5) << "pass " << i;
}

}  // namespace
