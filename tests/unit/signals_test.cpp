// SPDX-License-Identifier: GPL-3.0-or-later
// The status signals as the speaker plays them, on the simulated PC.
#include <gtest/gtest.h>

#include <vector>

#include "common/console.h"
#include "common/signals.h"
#include "machine/sim/sim.h"
#include "tests/unit/signal_expect.h"

namespace {

int16_t signalToPlay;

// Signals 1 to SignalCount and numbers that are none.
constexpr int16_t Numbers[] = {1, 2, 3, 4, 0, 5, -1};
static_assert(SignalCount == 4, "Numbers names every signal");

class Signals : public ::testing::TestWithParam<int16_t> {
protected:
    void SetUp() override { sim::Reset(); }
};

TEST_P(Signals, PlayExactlyTheirTonesAndSilencesAndEndWithTheSpeakerOff) {
    signalToPlay = GetParam();
    const std::vector<sim::Tone> want = HeardSignal(signalToPlay);
    uint32_t lengthMs = 0;
    for (const sim::Tone& t : want) lengthMs += t.ms;
    uint64_t before = 0;
    uint64_t after = 0;
    sim::Outcome o = sim::Run([] {
        RunProgram([] {
            PlaySignal(signalToPlay);
        });
    });
    ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(sim::Tones(), want) << sim::DescribeTones(sim::Tones()) << ", expected " << sim::DescribeTones(want);
    EXPECT_FALSE(sim::SpeakerSounding());
    std::vector<sim::ToneSegment> log = sim::ToneLog();
    for (const sim::ToneSegment& s : log)
        if (s.hz) {
            before = before ? before : s.startUs;
            after = s.endUs;
        }
    if (lengthMs) EXPECT_NEAR((double)(after - before) / 1000.0, lengthMs, 1.0);
    else EXPECT_EQ(before, 0u);
}

INSTANTIATE_TEST_SUITE_P(EachNumber, Signals, ::testing::ValuesIn(Numbers),
                         [](const ::testing::TestParamInfo<int16_t>& p) {
                             return p.param < 0 ? "Minus" + std::to_string(-p.param) : std::to_string(p.param);
                         });

TEST(SignalBlocks, OverflowSwitchesTheSpeakerOffBetweenItsTonesWithNoTimeBetween) {
    sim::Reset();
    sim::Outcome o = sim::Run([] { RunProgram(BeepOverflow); });
    ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    std::vector<sim::ToneSegment> tones;
    for (const sim::ToneSegment& s : sim::ToneLog())
        if (s.hz) tones.push_back(s);
    ASSERT_EQ(tones.size(), 4u);
    for (size_t i = 1; i < tones.size(); ++i) EXPECT_EQ(tones[i].startUs, tones[i - 1].endUs) << "tone " << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tones[i].hz, TimerHz(900));
    EXPECT_EQ(tones[3].hz, TimerHz(1000));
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
