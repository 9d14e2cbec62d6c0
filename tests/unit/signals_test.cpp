// SPDX-License-Identifier: GPL-3.0-or-later
// The status signals as the speaker plays them, on the simulated PC.
#include <gtest/gtest.h>

#include <vector>

#include "common/console.h"
#include "common/signals.h"
#include "machine/sim/sim.h"

namespace {

// The pitch the speaker gives for a requested frequency (divisor 1193181 div hz).
uint32_t Heard(uint32_t hz) {
    uint32_t divisor = 1193181 / hz;
    return (uint32_t)((1193182.0 / divisor) + 0.5);
}

sim::Tone T(uint32_t hz, uint32_t ms) { return sim::Tone{hz ? Heard(hz) : 0, ms}; }

int16_t signalToPlay;

struct SignalCase {
    int16_t n;
    std::vector<sim::Tone> tones;
    uint32_t lengthMs;
};
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << "signal " << c.n << ": " << sim::DescribeTones(c.tones) << ", " << c.lengthMs << " ms";
}

class Signals : public ::testing::TestWithParam<SignalCase> {
protected:
    void SetUp() override { sim::Reset(); }
};

TEST_P(Signals, PlayExactlyTheirTonesAndSilencesAndEndWithTheSpeakerOff) {
    const SignalCase& c = GetParam();
    signalToPlay = c.n;
    uint64_t before = 0;
    uint64_t after = 0;
    sim::Outcome o = sim::Run([] {
        RunProgram([] {
            PlaySignal(signalToPlay);
        });
    });
    ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(sim::Tones(), c.tones) << sim::DescribeTones(sim::Tones());
    EXPECT_FALSE(sim::SpeakerSounding());
    std::vector<sim::ToneSegment> log = sim::ToneLog();
    for (const sim::ToneSegment& s : log)
        if (s.hz) {
            before = before ? before : s.startUs;
            after = s.endUs;
        }
    if (c.lengthMs) EXPECT_NEAR((double)(after - before) / 1000.0, c.lengthMs, 1.0);
    else EXPECT_EQ(before, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EachNumber, Signals,
    ::testing::Values(
        SignalCase{1, {T(100, 250)}, 250},
        // BeepOverflow's four tones follow one another without a pause; the
        // three 900 Hz ones are heard as one.
        SignalCase{2, {T(900, 300), T(1000, 200)}, 500},
        SignalCase{3, {T(800, 100), T(1000, 100), T(0, 50), T(100, 250), T(0, 50), T(1000, 100), T(800, 100)}, 750},
        SignalCase{4, {T(800, 100), T(1000, 100), T(0, 500), T(1000, 100), T(800, 100)}, 900},
        SignalCase{0, {}, 0}, SignalCase{5, {}, 0}, SignalCase{-1, {}, 0}));

TEST(SignalBlocks, OverflowSwitchesTheSpeakerOffBetweenItsTonesWithNoTimeBetween) {
    sim::Reset();
    sim::Outcome o = sim::Run([] { RunProgram(BeepOverflow); });
    ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    std::vector<sim::ToneSegment> tones;
    for (const sim::ToneSegment& s : sim::ToneLog())
        if (s.hz) tones.push_back(s);
    ASSERT_EQ(tones.size(), 4u);
    for (size_t i = 1; i < tones.size(); ++i) EXPECT_EQ(tones[i].startUs, tones[i - 1].endUs) << "tone " << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tones[i].hz, Heard(900));
    EXPECT_EQ(tones[3].hz, Heard(1000));
}

TEST(SignalBlocks, InvalidNumbersReturnAtOnce) {
    sim::Reset();
    uint64_t spent = 0;
    static uint64_t* out;
    out = &spent;
    sim::Outcome o = sim::Run([] {
        RunProgram([] {
            uint64_t t0 = sim::NowUs();
            PlaySignal(0);
            PlaySignal(5);
            PlaySignal(-1);
            PlaySignal(32767);
            *out = sim::NowUs() - t0;
        });
    });
    ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(spent, 0u);
    EXPECT_TRUE(sim::Tones().empty());
}

}  // namespace
