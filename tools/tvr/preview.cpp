// SPDX-License-Identifier: GPL-3.0-or-later
// The player on the simulated PC: one run to learn when the picture is up and
// waiting, a second with the key pressed after the hold.
#include "tools/tvr/preview.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/console.h"
#include "machine/sim/sim.h"
#include "player/player.h"
#include "tools/tvr/pack.h"

namespace fs = std::filesystem;

namespace tvr {
namespace {

const char* const IntroPath = "C:\\INTRO.EXE";

sim::Outcome Play(const std::vector<uint8_t>& intro, uint64_t keyAtUs, bool withKey) {
    sim::Reset();
    sim::SetProgramPath(IntroPath);
    sim::PutFile(IntroPath, intro);
    if (withKey) sim::FeedKey(sim::key::Enter, keyAtUs);
    if (LooksPacked(intro)) return sim::Run([] { RunProgram(PackedPlayerMain); });
    return sim::Run([] { RunProgram(PlayerMain); });
}

std::string Screen0() {
    std::string text;
    for (int row = 1; row <= 25; ++row) {
        std::string r = sim::RowText(row);
        if (r.empty()) continue;
        if (!text.empty()) text += " / ";
        // Code page 437's line character as a plain dash.
        for (char c : r) text += (c == '\xC4') ? '-' : c;
    }
    return text;
}

}  // namespace

bool RecordIntro(const std::vector<uint8_t>& intro, const PreviewOptions& o, Recording& out, std::string& err) {
    out = Recording{};
    // First run: no key; it stops at the key wait, with the picture shown.
    sim::Outcome first = Play(intro, 0, false);
    if (first.end != sim::End::BlockedOnKeyboard || sim::DacLoads().empty() || sim::VideoMode() != 0x13) {
        std::string said = Screen0();
        err = "the player showed no picture (" + sim::Describe(first) + ")" +
              (said.empty() ? "" : ": it said \"" + said + "\"");
        return false;
    }
    Screen shown;
    std::vector<uint8_t> video = sim::PeekBytes(0xA000, 0, PixelBytes);
    std::memcpy(shown.pixels.data(), video.data(), PixelBytes);
    uint64_t waitFrom = sim::DacLoads().back().atUs;
    uint64_t keyAt = waitFrom + (uint64_t)std::llround(o.holdSeconds * 1e6);

    // Second run: the same show, the key pressed after the hold.
    sim::Outcome run = Play(intro, keyAt, true);
    if (run.end != sim::End::Exit) {
        err = "the player did not finish: " + sim::Describe(run);
        return false;
    }
    const std::vector<sim::DacLoad>& loads = sim::DacLoads();
    uint64_t t0 = loads.front().atUs;
    out.totalUs = run.atUs - t0;
    out.keyAtUs = keyAt - t0;
    out.show.image = ScreenImage(shown, o.scale);
    out.show.pixelAspect56 = o.scale == 0;
    for (size_t i = 0; i < loads.size(); ++i) {
        uint64_t end = i + 1 < loads.size() ? loads[i + 1].atUs : run.atUs;
        out.show.frames.push_back({Palette8(loads[i].after.data()), end - loads[i].atUs});
    }
    for (const sim::ToneSegment& s : sim::ToneLog()) {
        if (s.endUs <= t0 || s.startUs >= run.atUs) continue;
        uint64_t a = s.startUs < t0 ? t0 : s.startUs, b = s.endUs > run.atUs ? run.atUs : s.endUs;
        out.tones.push_back({a - t0, b - t0, s.hz});
    }
    return true;
}

std::vector<int16_t> SquareWave(const Recording& r, int sampleRate) {
    size_t n = (size_t)((double)r.totalUs * sampleRate / 1e6);
    std::vector<int16_t> samples(n, 0);
    double phase = 0;
    size_t seg = 0;
    for (size_t i = 0; i < n; ++i) {
        double t = (double)i * 1e6 / sampleRate;
        while (seg < r.tones.size() && (double)r.tones[seg].endUs <= t) ++seg;
        uint32_t hz = (seg < r.tones.size() && (double)r.tones[seg].startUs <= t) ? r.tones[seg].hz : 0;
        if (hz == 0) continue;
        samples[i] = phase < 0.5 ? 12000 : -12000;
        phase += (double)hz / sampleRate;
        phase -= std::floor(phase);
    }
    return samples;
}

namespace {

// libsndfile's file in memory.
struct Memory {
    std::vector<uint8_t> bytes;
    sf_count_t at = 0;
};
sf_count_t MemLength(void* m) { return (sf_count_t)((Memory*)m)->bytes.size(); }
sf_count_t MemSeek(sf_count_t offset, int whence, void* m) {
    Memory& f = *(Memory*)m;
    sf_count_t base = whence == SEEK_CUR ? f.at : whence == SEEK_END ? (sf_count_t)f.bytes.size() : 0;
    if (base + offset < 0) return -1;
    return f.at = base + offset;
}
sf_count_t MemRead(void* to, sf_count_t n, void* m) {
    Memory& f = *(Memory*)m;
    sf_count_t left = std::max<sf_count_t>(0, (sf_count_t)f.bytes.size() - f.at);
    n = std::min(n, left);
    std::memcpy(to, f.bytes.data() + f.at, (size_t)n);
    f.at += n;
    return n;
}
sf_count_t MemWrite(const void* from, sf_count_t n, void* m) {
    Memory& f = *(Memory*)m;
    if ((size_t)(f.at + n) > f.bytes.size()) f.bytes.resize((size_t)(f.at + n));
    std::memcpy(f.bytes.data() + f.at, from, (size_t)n);
    f.at += n;
    return n;
}
sf_count_t MemTell(void* m) { return ((Memory*)m)->at; }

}  // namespace

bool EncodeWav(const Recording& r, int sampleRate, std::vector<uint8_t>& out, std::string& err) {
    std::vector<int16_t> samples = SquareWave(r, sampleRate);
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
    Memory file;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (!f) {
        err = std::string("cannot make the WAV file: ") + sf_strerror(nullptr);
        return false;
    }
    sf_count_t written = sf_write_short(f, samples.data(), (sf_count_t)samples.size());
    bool ok = written == (sf_count_t)samples.size();
    if (sf_close(f) != 0) ok = false;
    if (!ok) {
        err = "cannot make the WAV file";
        return false;
    }
    out = std::move(file.bytes);
    return true;
}

bool WriteWav(const fs::path& p, const Recording& r, int sampleRate, std::string& err) {
    std::vector<uint8_t> bytes;
    if (!EncodeWav(r, sampleRate, bytes, err)) {
        err = p.string() + ": " + err;
        return false;
    }
    return WriteFileSafely(p, bytes, err);
}

}  // namespace tvr
