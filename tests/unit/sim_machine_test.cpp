// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated PC itself, seen through the machine seam: the timer, the
// speaker log, the video BIOS, the keyboard script and pc::Far.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "machine/pc.h"
#include "machine/sim/sim.h"

namespace {

pc::Regs Regs(uint16_t ax) {
    pc::Regs r;
    pc::InitRegs(r);
    r.ax = ax;
    return r;
}

uint16_t LatchedCount() {
    pc::Out8(0x43, 0x00);
    uint8_t lo = pc::In8(0x40);
    uint8_t hi = pc::In8(0x40);
    return (uint16_t)(lo | hi << 8);
}

void Speaker(uint16_t divisor, bool on) {
    pc::Out8(0x43, 0xB6);
    pc::Out8(0x42, (uint8_t)divisor);
    pc::Out8(0x42, (uint8_t)(divisor >> 8));
    uint8_t v = pc::In8(0x61);
    pc::Out8(0x61, on ? (uint8_t)(v | 3) : (uint8_t)(v & ~3));
}

TEST(SimTimer, ChannelZeroCountsDownByTwoFromTheClock) {
    // The latch itself takes 5 us, so each latch at t-5 reads the count at t.
    struct Case {
        uint64_t atUs;
        uint16_t count;
    } cases[] = {{5, 65526}, {1000, 63150}, {27462, 2}, {27463, 0}, {27464, 65534}, {1000000, 38468}};
    for (const Case& c : cases) {
        sim::Reset();
        sim::AdvanceUs(c.atUs - 5);
        EXPECT_EQ(LatchedCount(), c.count) << "at " << c.atUs << " us";
        EXPECT_EQ(sim::NowUs(), c.atUs);
    }
}

TEST(SimTimer, ATimerReadCostsWhatItIsSetToUntilReset) {
    struct Case {
        uint32_t costUs;
        uint16_t count;  // the count a latch sees 1 ms into the run
    } cases[] = {{1, 63150}, {5, 63150}, {250, 63150}, {1000, 63150}};
    for (const Case& c : cases) {
        sim::Reset();
        sim::SetTimerReadCostUs(c.costUs);
        sim::AdvanceUs(1000 - c.costUs);
        EXPECT_EQ(LatchedCount(), c.count) << c.costUs << " us a read";
        EXPECT_EQ(sim::NowUs(), 1000u);
        pc::Peek16(0x40, 0x6C);
        EXPECT_EQ(sim::NowUs(), 1000u + c.costUs) << "the tick count read";
        (void)pc::In8(0x40);  // a read without a latch costs the same
        (void)pc::In8(0x40);
        EXPECT_EQ(sim::NowUs(), 1000u + 2 * c.costUs) << "the unlatched read";
    }
    sim::Reset();
    uint64_t start = sim::NowUs();
    LatchedCount();
    EXPECT_EQ(sim::NowUs() - start, 5u) << "Reset gives back the 5 us";
    for (uint32_t bad : {0u, 1001u}) EXPECT_THROW(sim::SetTimerReadCostUs(bad), std::invalid_argument) << bad;
}

TEST(SimTimer, BiosTickCountFollowsTheClockAndPollingItTakesTime) {
    sim::Reset();
    sim::AdvanceUs(1000000);
    EXPECT_EQ(pc::Peek16(0x40, 0x6C), 18);
    sim::AdvanceUs(9000000 - 5);
    EXPECT_EQ(pc::Peek16(0x40, 0x6C), 182);
    // A wait loop on the tick count alone gets there.
    uint64_t start = sim::NowUs();
    while (pc::Peek16(0x40, 0x6C) < 183) {
    }
    EXPECT_GT(sim::NowUs(), start);
    EXPECT_LT(sim::NowUs(), start + 60000);
}

TEST(SimSpeaker, TonesAreMergedWithTheirLengths) {
    sim::Reset();
    sim::AdvanceUs(30000);          // leading silence is not listed
    Speaker(2711, true);            // 440 Hz
    sim::AdvanceUs(100000);
    Speaker(2711, true);            // the same pitch again: one tone
    sim::AdvanceUs(100000);
    Speaker(2711, false);
    sim::AdvanceUs(50000);
    Speaker(1356, true);            // 880 Hz
    sim::AdvanceUs(120400);
    pc::Out8(0x43, 0xB6);           // a new divisor while sounding: no gap
    pc::Out8(0x42, (uint8_t)1193);
    pc::Out8(0x42, (uint8_t)(1193 >> 8));
    sim::AdvanceUs(80000);
    pc::Out8(0x61, (uint8_t)(pc::In8(0x61) & ~1));  // one gate bit is enough to stop it
    sim::AdvanceUs(40000);
    std::vector<sim::Tone> want = {{440, 200}, {0, 50}, {880, 120}, {1000, 80}};
    EXPECT_EQ(sim::Tones(), want) << sim::DescribeTones(sim::Tones());
    EXPECT_FALSE(sim::SpeakerSounding());
    EXPECT_EQ(sim::Port61() & 0xFC, 0x30);  // the other bits kept
}

void FillScreen() {
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col)
            pc::Poke16(0xB800, (uint16_t)((row * 80 + col) * 2), (uint16_t)(0x0700 | ('a' + row % 26)));
}

TEST(SimVideo, ScrollMovesOnlyTheWindowAndFillsWithTheAttribute) {
    struct Case {
        uint16_t ax;
        const char* rows[5];  // rows 1..5, columns 1..6
        int blankRow;
    } cases[] = {
        {0x0601, {"aaaaaa", "bbcccc", "ccdddd", "dd", "eeeeee"}, 4},
        {0x0602, {"aaaaaa", "bbdddd", "cc", "dd", "eeeeee"}, 3},
        {0x0701, {"aaaaaa", "bb", "ccbbbb", "ddcccc", "eeeeee"}, 2},
        {0x0600, {"aaaaaa", "bb", "cc", "dd", "eeeeee"}, 3},
        {0x0609, {"aaaaaa", "bb", "cc", "dd", "eeeeee"}, 4},
    };
    for (const Case& c : cases) {
        sim::Reset();
        FillScreen();
        pc::Regs r = Regs(c.ax);
        r.bh = 0x1E;
        r.ch = 1;   // rows 2..4
        r.cl = 2;   // columns 3..80 (DL past the edge is clipped)
        r.dh = 3;
        r.dl = 200;
        pc::Int(0x10, r);
        for (int row = 1; row <= 5; ++row)
            EXPECT_EQ(sim::RowText(row).substr(0, 6), c.rows[row - 1]) << "AX=" << std::hex << c.ax << "\n"
                                                                        << sim::ScreenDump();
        sim::Cell blank = sim::ScreenCell(80, c.blankRow);
        EXPECT_EQ(blank.ch, ' ');
        EXPECT_EQ(blank.fg, 0x0E);
        EXPECT_EQ(blank.bg, 0x01);
        EXPECT_EQ(sim::ScreenCell(2, c.blankRow).attr, 0x07);
    }
}

TEST(SimVideo, TeletypeWrapsScrollsWithTheAttributeAtTheCursorAndBeeps) {
    sim::Reset();
    FillScreen();
    pc::Poke8(0xB800, (uint16_t)(24 * 80 * 2 + 1), 0x4F);  // column 1 of the bottom row
    pc::Regs r = Regs(0x0200);
    r.dx = 0x184E;  // row 25, column 79
    pc::Int(0x10, r);
    sim::AdvanceUs(1234);
    for (char ch : std::string("XY\aZ\r\nW")) {
        r = Regs((uint16_t)(0x0E00 | (uint8_t)ch));
        pc::Int(0x10, r);
    }
    EXPECT_EQ(sim::RowText(1), std::string(80, 'c')) << sim::ScreenDump();
    EXPECT_EQ(sim::RowText(23), std::string(78, 'y') + "XY");
    EXPECT_EQ(sim::RowText(24), "Z");
    EXPECT_EQ(sim::RowText(25), "W");
    EXPECT_EQ(sim::ScreenCell(1, 25).attr, 0x4F);
    EXPECT_EQ(sim::ScreenCell(2, 25).attr, 0x4F);
    EXPECT_EQ(sim::Cursor().col, 2);
    EXPECT_EQ(sim::Cursor().row, 25);
    EXPECT_EQ(sim::Beeps(), std::vector<uint64_t>{1234});
}

TEST(SimVideo, ModeSetClearsAndMode13CanBeMissing) {
    sim::Reset();
    pc::Regs r = Regs(0x0013);
    pc::Int(0x10, r);
    r = Regs(0x0F00);
    pc::Int(0x10, r);
    EXPECT_EQ(r.al, 0x13);
    EXPECT_EQ(r.ah, 40);
    pc::Poke8(0xA000, 320 * 10 + 5, 77);
    EXPECT_EQ(sim::Pixel(5, 10), 77);
    EXPECT_EQ(sim::Dac(), sim::DefaultPalette(0x13));

    sim::Reset();
    sim::SetMode13Available(false);
    pc::Poke16(0xB800, 0, 0x1E41);
    r = Regs(0x0013);
    pc::Int(0x10, r);
    r = Regs(0x0F00);
    pc::Int(0x10, r);
    EXPECT_EQ(r.al, 3);
    EXPECT_EQ(r.ah, 80);
    EXPECT_EQ(sim::ScreenCell(1, 1).ch, 'A');  // untouched
}

TEST(SimFar, EachPointerHasItsOwnSegmentThatReachesIt) {
    sim::Reset();
    static uint8_t a[16], b[16];
    pc::FarPtr fa = pc::Far(a), fb = pc::Far(b), fa2 = pc::Far(a), fa3 = pc::Far(a + 3);
    EXPECT_EQ(fa.off, 0);
    EXPECT_GE(fa.seg, sim::FarSegFirst);
    EXPECT_LE(fb.seg, sim::FarSegLast);
    EXPECT_NE(fa.seg, fb.seg);
    EXPECT_NE(fa.seg, fa3.seg);
    EXPECT_EQ(fa.seg, fa2.seg);
    pc::Poke16(fa.seg, 4, 0xBEEF);
    EXPECT_EQ(a[4], 0xEF);
    EXPECT_EQ(a[5], 0xBE);
    EXPECT_EQ(pc::Peek8(fa3.seg, 1), 0xEF);
    EXPECT_EQ(sim::HostObject(fb.seg), b);
    // An address just below the pseudo segments is plain memory.
    pc::Poke8(sim::PspSeg, 0xF0, 0x5A);
    EXPECT_EQ(sim::Memory()[sim::PspSeg * 16 + 0xF0], 0x5A);
}

TEST(SimFar, DacBlocksTravelThroughFarBuffersAndAreLogged) {
    sim::Reset();
    static uint8_t in[6] = {0xFF, 0x40, 0x3F, 1, 2, 3}, out[9];
    sim::AdvanceUs(777);
    pc::Regs r = Regs(0x1012);
    r.bx = 255;  // the second register wraps to 0
    r.cx = 2;
    r.es = pc::Far(in).seg;
    r.dx = pc::Far(in).off;
    pc::Int(0x10, r);
    r = Regs(0x1017);
    r.bx = 255;
    r.cx = 3;
    r.es = pc::Far(out).seg;
    r.dx = pc::Far(out).off;
    pc::Int(0x10, r);
    uint8_t want[9] = {0x3F, 0x00, 0x3F, 1, 2, 3, 0, 0, 42};  // register 1 is the default's blue
    EXPECT_EQ(0, std::memcmp(out, want, 9));
    ASSERT_EQ(sim::DacLoads().size(), 1u);
    EXPECT_EQ(sim::DacLoads()[0].atUs, 777u);
    EXPECT_EQ(sim::DacLoads()[0].first, 255);
    EXPECT_EQ(sim::DacLoads()[0].count, 2);
    EXPECT_EQ(sim::DacLoads()[0].after, sim::Dac());
}

TEST(SimVideo, DacPortsShareOneAddressRegisterWhichTheBiosFunctionsMove) {
    sim::Reset();
    pc::Out8(0x3C8, 10);
    for (uint8_t v : {1, 2, 3, 4, 0x45}) pc::Out8(0x3C9, v);
    EXPECT_EQ(pc::In8(0x3C8), 11) << "one colour and two thirds written";
    EXPECT_EQ(pc::In8(0x3C7), 0) << "writing";
    pc::Out8(0x3C7, 10);
    EXPECT_EQ(pc::In8(0x3C7), 3) << "reading";
    uint8_t got[6];
    for (uint8_t& v : got) v = pc::In8(0x3C9);
    uint8_t want[6] = {1, 2, 3, 4, 5, sim::Dac()[11 * 3 + 2]};
    EXPECT_EQ(0, std::memcmp(got, want, 6));
    static uint8_t block[6];
    pc::Regs r = Regs(0x1017);
    r.bx = 254;
    r.cx = 2;
    r.es = pc::Far(block).seg;
    r.dx = pc::Far(block).off;
    pc::Int(0x10, r);
    EXPECT_EQ(pc::In8(0x3C8), 0) << "past register 255";
    EXPECT_EQ(pc::In8(0x3C7), 3);
    pc::Out8(0x3C9, 7);  // where the BIOS left the address: register 0
    EXPECT_EQ(sim::Dac()[0], 7);
}

// ---- keyboard and runs ----

uint64_t seenAt;
uint16_t got[3];

TEST(SimKeyboard, TimedKeysArriveWhilePollingAndAWaitWithoutKeysEndsTheRun) {
    sim::Reset();
    sim::FeedKey(sim::key::Up, 500000);
    sim::FeedText("a");  // fed second, due first
    got[2] = 0;
    sim::Outcome o = sim::RunWith([] {
        pc::Regs r = Regs(0x0000);
        pc::Int(0x16, r);
        got[0] = r.ax;
        for (;;) {
            r = Regs(0x0100);
            pc::Int(0x16, r);
            if (!(r.flags & pc::FlagZero)) break;
        }
        seenAt = sim::NowUs();
        r = Regs(0x0000);
        pc::Int(0x16, r);
        got[1] = r.ax;
        r = Regs(0x0000);
        pc::Int(0x16, r);  // nothing more will come
        got[2] = 1;
    });
    EXPECT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    EXPECT_EQ(got[0], 0x1E61);
    EXPECT_EQ(got[1], 0x4800);
    EXPECT_EQ(got[2], 0);
    EXPECT_GE(seenAt, 500000u);
    EXPECT_LE(seenAt, 501000u);
}

TEST(SimKeyboard, CtrlBreakIsNotedOnlyWithHandlersAndLeavesAZeroKey) {
    for (bool handlers : {true, false}) {
        sim::Reset();
        sim::FeedBreak(2000);
        static bool noted;
        static uint16_t key;
        static bool withHandlers;
        withHandlers = handlers;
        sim::Outcome o = sim::RunWith([] {
            if (withHandlers) pc::InstallStartupHandlers();
            pc::Regs r = Regs(0x0000);
            pc::Int(0x16, r);
            key = r.ax;
            noted = pc::TakeBreak();
            pc::RestoreStartupHandlers();
            r = Regs(0x4C07);
            pc::Int(0x21, r);
        });
        EXPECT_EQ(o.end, sim::End::Exit);
        // Without the console's handler the BIOS's flag is still set when the
        // program ends, and DOS takes the break as FreeDOS does.
        EXPECT_EQ(o.code, handlers ? 7 : 3);
        EXPECT_EQ(sim::RowText(1), handlers ? "" : "^C");
        EXPECT_EQ(key, 0x0000);
        EXPECT_EQ(noted, handlers);
        EXPECT_TRUE(sim::Same(sim::Vector(0x1B), sim::DefaultVector(0x1B)));
    }
}

TEST(SimRun, EndlessLoopsEndAsTimeoutAndPollingForNothingAsBlocked) {
    sim::Reset();
    sim::SetTimeLimitUs(2000000);
    // A loop that polls the keyboard and looks at the clock may still end.
    sim::Outcome o = sim::RunWith([] {
        for (;;) {
            pc::Regs r = Regs(0x0100);
            pc::Int(0x16, r);
            LatchedCount();
        }
    });
    EXPECT_EQ(o.end, sim::End::Timeout) << o;
    EXPECT_GE(o.atUs, 2000000u);
    EXPECT_LE(o.atUs, 2001010u);

    // One that only polls, with no key to come, is waiting for ever.
    sim::SetTimeLimitUs(3600000000);
    o = sim::RunWith([] {
        for (;;) {
            pc::Regs r = Regs(0x0100);
            pc::Int(0x16, r);
        }
    });
    EXPECT_EQ(o.end, sim::End::BlockedOnKeyboard) << o;

    // A loop that never lets the clock move ends too.
    o = sim::RunWith([] {
        for (;;) pc::Peek8(0xB800, 0);
    });
    EXPECT_EQ(o.end, sim::End::Timeout) << o;

    // Something this machine does not have is named, not faked.
    o = sim::RunWith([] { pc::Out8(0x3D4, 0); });
    EXPECT_EQ(o.end, sim::End::Fault);
    EXPECT_NE(o.detail.find("3D4h"), std::string::npos) << o.detail;
}

}  // namespace
