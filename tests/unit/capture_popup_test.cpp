// SPDX-License-Identifier: GPL-3.0-or-later
// The resident pop-up kernel on the simulated PC: its state machine (idle,
// pending, active), the safe moments and the context a pop-up runs in.
#include <gtest/gtest.h>

#include <ctype.h>
#include <math.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "capture/popup.h"
#include "common/console.h"
#include "common/screenfile.h"
#include "common/signals.h"
#include "machine/sim/sim.h"

namespace {

// Where the tests say the kernel's entries lie (no code is behind them here).
constexpr ResidentEntries Entries{{0x1000, 0x1010, 0x1020, 0x1030, 0x1060, 0x1080, 0x1070}, 0x1040, 0x1050, 0x2000};
constexpr uint8_t ScanS = 0x1F;
constexpr uint8_t AltDown = 0x08;
constexpr uint16_t ProgramSs = 0x3000;  // the stack of the program a key interrupts

// What the pop-up procedure saw.
struct Seen {
    int calls = 0;
    uint16_t psp = 0;
    pc::FarPtr dta{}, v23{}, v1B{}, v24{};
    bool keyWaiting = false;
    std::function<void()> inside;  // run inside the pop-up
} seen;

uint16_t Psp() {
    pc::Regs r;
    pc::InitRegs(r);
    r.ah = 0x51;
    pc::Int(0x21, r);
    return r.bx;
}

pc::FarPtr Dta() {
    pc::Regs r;
    pc::InitRegs(r);
    r.ah = 0x2F;
    pc::Int(0x21, r);
    return pc::FarPtr{r.bx, r.es};
}

bool KeyWaitingNow() {
    pc::Regs r;
    pc::InitRegs(r);
    r.ah = 0x01;
    pc::Int(0x16, r);
    return !(r.flags & pc::FlagZero);
}

void Probe() {
    ++seen.calls;
    seen.psp = Psp();
    seen.dta = Dta();
    seen.v23 = sim::Vector(0x23);
    seen.v1B = sim::Vector(0x1B);
    seen.v24 = sim::Vector(0x24);
    seen.keyWaiting = KeyWaitingNow();
    if (seen.inside) {
        auto f = seen.inside;
        seen.inside = nullptr;
        f();
    }
}

// kernel.S's entries over the same decisions: what each interrupt does.
void RunPopUp() {
    cap_popup_body();
    cap_kernel.popUpActive = 0;
}
void KeyboardInterrupt(uint8_t scan) {
    if (cap_on_key(scan, ProgramSs)) RunPopUp();
}
void TimerTick(int n = 1) { cap_kernel.pendingAge = (uint16_t)(cap_kernel.pendingAge + n); }
// INT 08h: the BIOS's tick (INT 1Ch within it) first, then the kernel's test.
void TickInterrupt(uint16_t interruptedSs = ProgramSs) {
    TimerTick();
    if (cap_kernel.popUpPending && cap_on_tick(0, interruptedSs)) RunPopUp();
}
void IdleCall() {
    if (cap_kernel.popUpPending && !cap_kernel.diskBusy && cap_on_idle()) RunPopUp();
}
void DiskCall(const std::function<void()>& during = nullptr) {
    ++cap_kernel.diskBusy;
    if (during) during();
    --cap_kernel.diskBusy;
    if (cap_kernel.diskBusy == 0 && cap_kernel.popUpPending && cap_on_tick(0, ProgramSs)) RunPopUp();
}
void HotKey(uint8_t shift = AltDown, uint8_t scan = ScanS) {
    sim::SetShiftFlags(shift);
    sim::FeedKey((uint16_t)(scan << 8));
    KeyboardInterrupt(scan);
}

class Kernel : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        seen = Seen{};
        SetResidentEntries(Entries);
        installed = sim::Run([] {
            RunProgram([] {
                PopUpStartup();
                InstallPopUp(0x0008, ScanS, Probe);
            });
        });
    }
    // Runs the body as code inside the resident machine's later life.
    static void Later(const std::function<void()>& body) {
        sim::Outcome o = sim::RunWith(body);
        ASSERT_EQ(o.end, sim::End::Returned) << sim::Describe(o);
    }
    static uint16_t Own() { return pc::Far(&cap_kernel).seg; }
    sim::Outcome installed;
};

TEST_F(Kernel, InstallsTheSevenHooksAndStaysResidentWithTheWholeLoadBlock) {
    ASSERT_EQ(installed.end, sim::End::Resident) << sim::Describe(installed);
    EXPECT_EQ(installed.code, 0);
    EXPECT_EQ(installed.residentParagraphs, 0xA000 - sim::PspSeg);
    const uint8_t vectors[] = {0x09, 0x13, 0x1C, 0x28, 0x10, 0x21, 0x08};
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(sim::Same(sim::Vector(vectors[i]), pc::FarPtr{Entries.hooks[i], Own()})) << "INT " << (int)vectors[i];
        EXPECT_TRUE(sim::Same(cap_kernel.oldInt[i], sim::DefaultVector(vectors[i]))) << "INT " << (int)vectors[i];
    }
}

TEST_F(Kernel, KeepsOnlyUpToTheResidentPartsEndWhereTheLinkGivesOneAndPspSaysSo) {
    sim::Reset();
    ResidentEntries e = Entries;
    e.residentEnd = 0x1DC0;
    SetResidentEntries(e);
    sim::Outcome o = sim::Run([] {
        RunProgram([] {
            PopUpStartup();
            InstallPopUp(0x0008, ScanS, Probe);
        });
    });
    ASSERT_EQ(o.end, sim::End::Resident) << sim::Describe(o);
    EXPECT_EQ(o.residentParagraphs, 0x1DC);
    const std::vector<uint8_t> end = sim::PeekBytes(sim::PspSeg, 0x02, 2);  // PSP:02
    EXPECT_EQ(end[0] | end[1] << 8, sim::PspSeg + 0x1DC);
    for (const sim::Mcb& m : sim::McbChain()) {
        if (m.seg + 1 == sim::PspSeg) {
            EXPECT_EQ(m.paragraphs, 0x1DC);
        }
    }
}

TEST_F(Kernel, GivesBackTheConsolesStartUpVectorsAndBreakFlagBeforeGoingResident) {
    ASSERT_EQ(installed.end, sim::End::Resident);
    for (uint8_t v : {0x1B, 0x23, 0x24}) EXPECT_TRUE(sim::Same(sim::Vector(v), sim::DefaultVector(v))) << (int)v;
    EXPECT_FALSE(sim::DosBreakFlag());
}

TEST_F(Kernel, HotKeyAtASafeMomentPopsUpAtOnceInTheUtilitysContextAndRestoresTheProgramsAfterwards) {
    const uint16_t programPsp = 0x2000;
    const pc::FarPtr programDta{0x0080, programPsp};
    const pc::FarPtr breakHandler{0x0123, 0x3000}, critHandler{0x0456, 0x3000};
    Later([&] {
        pc::Regs r;
        pc::InitRegs(r);
        r.ah = 0x50;
        r.bx = programPsp;
        pc::Int(0x21, r);
        pc::InitRegs(r);
        r.ah = 0x1A;
        r.ds = programDta.seg;
        r.dx = programDta.off;
        pc::Int(0x21, r);
        for (uint8_t v : {0x23, 0x1B}) sim::SetVector(v, breakHandler);
        sim::SetVector(0x24, critHandler);
        HotKey();
        EXPECT_EQ(Psp(), programPsp);
        EXPECT_TRUE(sim::Same(Dta(), programDta));
        EXPECT_TRUE(sim::Same(sim::Vector(0x23), breakHandler));
        EXPECT_TRUE(sim::Same(sim::Vector(0x1B), breakHandler));
        EXPECT_TRUE(sim::Same(sim::Vector(0x24), critHandler));
        EXPECT_FALSE(KeyWaitingNow()) << "the Alt+S keystroke was taken out of the buffer";
    });
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.psp, sim::PspSeg);
    EXPECT_TRUE(sim::Same(seen.dta, pc::FarPtr{0x0080, sim::PspSeg}));
    EXPECT_TRUE(sim::Same(seen.v23, pc::FarPtr{Entries.breakHandler, Own()}));
    EXPECT_TRUE(sim::Same(seen.v1B, pc::FarPtr{Entries.breakHandler, Own()}));
    EXPECT_TRUE(sim::Same(seen.v24, pc::FarPtr{Entries.criticalErrorHandler, Own()}));
    EXPECT_FALSE(seen.keyWaiting) << "removed before the procedure runs";
    EXPECT_EQ(cap_kernel.popUpActive, 0);
    EXPECT_EQ(cap_kernel.popUpPending, 0);
}

// The BIOS keyboard buffer, set up and read out directly.
uint16_t RingStart() { return pc::Peek16(0x40, 0x80); }
uint16_t RingEnd() { return pc::Peek16(0x40, 0x82); }
// Empties the buffer with its head at the given word: counted from the
// ring's start, or from its end when negative.
void EmptyBufferAt(int word) {
    const uint16_t at = (uint16_t)(word >= 0 ? RingStart() + 2 * word : RingEnd() + 2 * word);
    pc::Poke16(0x40, 0x1A, at);
    pc::Poke16(0x40, 0x1C, at);
}
std::vector<uint16_t> TakeAllKeys() {
    std::vector<uint16_t> keys;
    while (KeyWaitingNow()) {
        pc::Regs r;
        pc::InitRegs(r);
        r.ah = 0x00;
        pc::Int(0x16, r);
        keys.push_back(r.ax);
    }
    return keys;
}

constexpr uint16_t AltS = 0x1F00;

struct OwnKeystrokeCase {
    const char* what;
    int headWord;                  // where the empty buffer's head stands (EmptyBufferAt)
    std::vector<uint16_t> before;  // typed ahead of the hot key
    bool stored;                   // the BIOS stored the hot key's keystroke
    std::vector<uint16_t> behind;  // stored behind it before the kernel looks
};

void PrintTo(const OwnKeystrokeCase& c, std::ostream* os) { *os << c.what; }

// At once (DOS idle), or deferred while DOS is busy and served at its idle call.
class OwnKeystrokeTest : public Kernel, public ::testing::WithParamInterface<std::tuple<bool, OwnKeystrokeCase>> {};

TEST_P(OwnKeystrokeTest, OnlyTheHotKeysOwnKeystrokeLeavesTheBufferAndEveryOtherKeyKeepsItsPlace) {
    const auto& [deferred, c] = GetParam();
    std::vector<uint16_t> left;
    Later([&] {
        EmptyBufferAt(c.headWord);
        for (uint16_t k : c.before) sim::FeedKey(k);
        sim::SetShiftFlags(AltDown);
        if (c.stored) sim::FeedKey(AltS);
        for (uint16_t k : c.behind) sim::FeedKey(k);
        sim::SetInDos(deferred);
        KeyboardInterrupt(ScanS);
        EXPECT_EQ(seen.calls, deferred ? 0 : 1);
        if (deferred) IdleCall();
        left = TakeAllKeys();
    });
    std::vector<uint16_t> want = c.before;
    want.insert(want.end(), c.behind.begin(), c.behind.end());
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(left, want) << c.what;
    EXPECT_EQ(seen.keyWaiting, !want.empty()) << c.what << ": the buffer as the procedure found it";
}

const uint16_t KeyA = sim::KeyFor('a'), KeyB = sim::KeyFor('b'), KeyC = sim::KeyFor('c'), KeyD = sim::KeyFor('d');

INSTANTIATE_TEST_SUITE_P(
    Buffers, OwnKeystrokeTest,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(
            OwnKeystrokeCase{"an empty buffer", 0, {}, true, {}},
            OwnKeystrokeCase{"Esc typed ahead", 0, {sim::key::Esc}, true, {}},
            OwnKeystrokeCase{"keys typed ahead across the ring's end", -2, {KeyA, KeyB, KeyC}, true, {}},
            OwnKeystrokeCase{"the hot key on the ring's last word, the tail back across its end", -1, {}, true, {}},
            OwnKeystrokeCase{"an older Alt+S waiting: the newest one is taken", 0, {AltS, sim::key::Esc}, true, {}},
            OwnKeystrokeCase{"keys stored behind it move up across the ring's end", -3, {KeyA}, true, {KeyB, KeyC, KeyD}},
            OwnKeystrokeCase{"its keystroke not stored", 0, {KeyA, KeyB}, false, {}},
            OwnKeystrokeCase{"a full buffer that dropped it", -5,
                             {KeyA, KeyB, KeyC, KeyD, KeyA, KeyB, KeyC, KeyD, KeyA, KeyB, KeyC, KeyD, KeyA, KeyB,
                              sim::key::Esc},
                             false, {}})),
    [](const auto& info) {
        std::string name = std::string(std::get<0>(info.param) ? "Deferred_" : "AtOnce_") + std::get<1>(info.param).what;
        for (char& ch : name)
            if (!isalnum((unsigned char)ch)) ch = '_';
        return name;
    });

struct KeyCase {
    const char* what;
    uint8_t shift;
    uint8_t scan;
    bool popsUp;
};
void PrintTo(const KeyCase& c, std::ostream* os) {
    char codes[40];
    snprintf(codes, sizeof codes, " (shift flags %02Xh, scan code %02Xh)", c.shift, c.scan);
    *os << c.what << codes;
}

class HotKeyTest : public Kernel, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(HotKeyTest, NeedsEveryMaskBitAndTheMakeCodeOfS) {
    const KeyCase& c = GetParam();
    Later([&] {
        sim::SetShiftFlags(c.shift);
        KeyboardInterrupt(c.scan);
    });
    EXPECT_EQ(seen.calls, c.popsUp ? 1 : 0) << c.what;
    EXPECT_EQ(cap_kernel.popUpPending, 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Keys, HotKeyTest,
                         ::testing::Values(KeyCase{"Alt+S", 0x08, 0x1F, true},
                                           KeyCase{"Ctrl+Alt+S", 0x0C, 0x1F, true},
                                           KeyCase{"Shift+Alt+S with Caps Lock", 0x49, 0x1F, true},
                                           KeyCase{"S alone", 0x00, 0x1F, false},
                                           KeyCase{"Alt alone", 0x08, 0x38, false},
                                           KeyCase{"Alt+D", 0x08, 0x20, false},
                                           KeyCase{"release of S with Alt down", 0x08, 0x9F, false},
                                           KeyCase{"prefix byte", 0x08, 0xE0, false}));

TEST_F(Kernel, HotKeyWhileDosIsBusyWaitsForIdleWithinSixTicks) {
    Later([] {
        sim::SetInDos(1);
        HotKey();
        EXPECT_EQ(cap_kernel.popUpPending, 1);
        EXPECT_EQ(cap_kernel.pendingAge, 0);
        EXPECT_EQ(seen.calls, 0);
        // DOS waiting for console input would read it and return at once,
        // never reaching the idle call
        EXPECT_FALSE(KeyWaitingNow()) << "the hot key's keystroke is taken out with the request";
        sim::FeedKey(0x1E61);  // an 'a' typed after it
        TimerTick(6);
        IdleCall();  // DOS raises INT 28h with InDOS set
        EXPECT_TRUE(KeyWaitingNow()) << "the pop-up took no second keystroke";
    });
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.keyWaiting) << "the key typed after the hot key waits through the pop-up";
    EXPECT_EQ(cap_kernel.popUpPending, 0);
}

TEST_F(Kernel, ARequestOlderThanSixTicksIsDroppedAtTheNextSafeMomentWithoutAPopUp) {
    Later([] {
        sim::SetInDos(1);
        HotKey();
        TimerTick(7);
        EXPECT_EQ(cap_kernel.popUpPending, 1) << "ticks alone never drop a request";
        IdleCall();
        EXPECT_EQ(cap_kernel.popUpPending, 0);
        IdleCall();
    });
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(Kernel, AnotherHotKeyWhileStillBusyRestartsTheAge) {
    Later([] {
        sim::SetInDos(1);
        HotKey();
        TimerTick(5);
        HotKey();
        EXPECT_EQ(cap_kernel.pendingAge, 0);
        TimerTick(6);
        IdleCall();
    });
    EXPECT_EQ(seen.calls, 1);
}

// DOS's critical-error flag, the byte before InDOS in DOS's data.
void SetCriticalErrorFlag(uint8_t v) {
    pc::Regs r;
    pc::InitRegs(r);
    r.ah = 0x34;
    pc::Int(0x21, r);
    sim::PokeBytes(r.es, (uint16_t)(r.bx - 1), &v, 1);
}

struct SafeMoment {
    const char* what;
    void (*reach)();
};

void PrintTo(const SafeMoment& m, std::ostream* os) { *os << m.what; }

class CriticalErrorFlagTest : public Kernel, public ::testing::WithParamInterface<SafeMoment> {};

// Programs and resident utilities raise INT 28h too, from their own INT 24h
// handlers among other places: DOS is inside a failing call then.
TEST_P(CriticalErrorFlagTest, DosCriticalErrorFlagCountsAsBusy) {
    const SafeMoment& m = GetParam();
    Later([&] {
        SetCriticalErrorFlag(1);
        HotKey();
        EXPECT_EQ(cap_kernel.popUpPending, 1);
        m.reach();
        EXPECT_EQ(seen.calls, 0) << m.what << " with the critical-error flag set";
        EXPECT_EQ(cap_kernel.popUpPending, 1);
        SetCriticalErrorFlag(0);
        m.reach();
    });
    EXPECT_EQ(seen.calls, 1) << m.what;
}

INSTANTIATE_TEST_SUITE_P(Moments, CriticalErrorFlagTest,
                         ::testing::Values(SafeMoment{"the outermost disk return", [] { DiskCall(); }},
                                           SafeMoment{"the idle call", IdleCall},
                                           SafeMoment{"the timer tick", [] { TickInterrupt(); }}),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "DiskReturn" : info.index == 1 ? "IdleCall" : "Tick");
                         });

// A request made while DOS is busy, then DOS done with its call and one
// thing still half way under the timer tick: no tick pops up until it ends,
// and then the next one does, the sixth since the press.
struct TickBlocker {
    const char* what;
    void (*set)(bool on);
};

void PrintTo(const TickBlocker& b, std::ostream* os) { *os << b.what; }

class TickTest : public Kernel, public ::testing::WithParamInterface<TickBlocker> {};

uint16_t tickSs = ProgramSs;

TEST_P(TickTest, ATickPopsUpOnlyWhenNothingIsHalfWay) {
    const TickBlocker& b = GetParam();
    Later([&] {
        sim::SetInDos(1);
        HotKey();
        ASSERT_EQ(cap_kernel.popUpPending, 1);
        sim::SetInDos(0);
        b.set(true);
        for (int i = 0; i < 5; ++i) TickInterrupt(tickSs);
        EXPECT_EQ(seen.calls, 0) << b.what;
        EXPECT_EQ(cap_kernel.popUpPending, 1) << b.what << ": an unsafe tick keeps the request";
        b.set(false);
        TickInterrupt(tickSs);
    });
    EXPECT_EQ(seen.calls, 1) << b.what;
    EXPECT_EQ(cap_kernel.popUpPending, 0);
    EXPECT_FALSE(sim::PicReadsInService()) << "port 20h reads the request register again";
}

INSTANTIATE_TEST_SUITE_P(
    Blockers, TickTest,
    ::testing::Values(TickBlocker{"DOS inside a call", [](bool on) { sim::SetInDos(on); }},
                      TickBlocker{"DOS's critical-error flag", [](bool on) { SetCriticalErrorFlag(on); }},
                      TickBlocker{"a disk call", [](bool on) { cap_kernel.diskBusy = on; }},
                      TickBlocker{"a video BIOS call", [](bool on) { cap_kernel.videoBusy = on; }},
                      TickBlocker{"the keyboard's interrupt in service", [](bool on) { sim::SetInService(on ? 0x02 : 0); }},
                      TickBlocker{"a slave 8259's interrupt in service", [](bool on) { sim::SetInService(on ? 0x04 : 0); }},
                      TickBlocker{"the installer still running on the utility's stack",
                                  [](bool on) { tickSs = on ? pc::Far(&cap_kernel).seg : ProgramSs; }}),
    [](const auto& info) { return std::string("Case") + std::to_string(info.index); });

TEST_F(Kernel, ATickInsideAPopUpStartsNoSecondOneAndTheRequestWaitsForTheNextTick) {
    Later([] {
        sim::SetInDos(1);
        HotKey();  // deferred
        sim::SetInDos(0);
        seen.inside = [] {
            HotKey();  // ignored: a pop-up runs
            TickInterrupt();
        };
        HotKey();  // at once, the deferred request still waiting
        EXPECT_EQ(seen.calls, 1) << "no pop-up inside the pop-up";
        TickInterrupt();
    });
    EXPECT_EQ(seen.calls, 2) << "the older request served at the tick after the pop-up";
}

TEST_F(Kernel, ARequestThatWaitedMoreThanSixTicksIsDroppedAtTheFirstSafeTick) {
    Later([] {
        sim::SetInDos(1);
        HotKey();
        for (int i = 0; i < 7; ++i) TickInterrupt();
        EXPECT_EQ(cap_kernel.popUpPending, 1);
        sim::SetInDos(0);
        TickInterrupt();
        EXPECT_EQ(cap_kernel.popUpPending, 0);
        TickInterrupt();
    });
    EXPECT_EQ(seen.calls, 0);
}

struct CriticalCase {
    const char* what;
    uint8_t ah;  // at INT 24h entry: bit 3 fail, 4 retry, 5 ignore allowed; 7 not a disk
    uint8_t answer;
};

void PrintTo(const CriticalCase& c, std::ostream* os) { *os << c.what; }

class CriticalErrorAnswerTest : public ::testing::TestWithParam<CriticalCase> {};

// During a pop-up the utility's PSP is the current one: an abort, or a fail
// that DOS turns into one, would end the resident utility's "process".
TEST_P(CriticalErrorAnswerTest, FailsTheCallWhereDosAllowsItAndIgnoresTheErrorWhereNot) {
    const CriticalCase& c = GetParam();
    for (uint8_t drive : {0, 1, 2})
        EXPECT_EQ(cap_on_critical_error((uint32_t)(c.ah << 8 | drive)), c.answer) << c.what << ", drive " << (int)drive;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CriticalErrorAnswerTest,
    ::testing::Values(CriticalCase{"writing the data area, every answer allowed", 0x3F, CriticalFail},
                      CriticalCase{"reading a directory, fail alone allowed", 0x0C, CriticalFail},
                      CriticalCase{"a character device, fail and retry allowed", 0x98, CriticalFail},
                      CriticalCase{"writing the FAT, retry and ignore but no fail", 0x33, CriticalIgnore},
                      CriticalCase{"a character device, no fail", 0xB0, CriticalIgnore},
                      CriticalCase{"DOS 2: no answer bits at all", 0x01, CriticalIgnore}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// A program asks DOS for the extended error after its own failed call
// (AH=59h); a pop-up in between, whose calls fail otherwise, leaves it so.
TEST_F(Kernel, APopUpGivesTheInterruptedProgramItsExtendedErrorBack) {
    auto failOpen = [](const char* name) {
        pc::Regs r;
        pc::InitRegs(r);
        r.ax = 0x3D00;
        pc::FarPtr p = pc::Far(name);
        r.ds = p.seg;
        r.dx = p.off;
        pc::Int(0x21, r);
        EXPECT_TRUE(r.flags & pc::FlagCarry) << name;
    };
    auto extendedError = [] {
        pc::Regs r;
        pc::InitRegs(r);
        r.ah = 0x59;
        pc::Int(0x21, r);
        return r.ax;
    };
    Later([&] {
        failOpen("NOSUCH.DAT");
        ASSERT_EQ(extendedError(), 2) << "file not found";
        seen.inside = [&] { failOpen("NODIR\\NOSUCH.DAT"); };  // path not found, 3
        HotKey();
        EXPECT_EQ(extendedError(), 2);
    });
    EXPECT_EQ(seen.calls, 1);
}

// A pop-up whose procedure plays and ends a tone leaves the speaker's gate
// and data bits as the interrupted program had them, on or off.
TEST_F(Kernel, APopUpLeavesTheProgramsSpeakerOnOrOffAsItWas) {
    for (uint8_t bits : {0x00, 0x03, 0x01}) {
        seen = Seen{};
        Later([&] {
            pc::Out8(0x61, (uint8_t)((pc::In8(0x61) & ~3) | bits));
            seen.inside = [] {
                pc::Out8(0x61, (uint8_t)(pc::In8(0x61) | 3));
                pc::Out8(0x61, (uint8_t)(pc::In8(0x61) & ~3));
            };
            HotKey();
            EXPECT_EQ(pc::In8(0x61) & 3, bits) << "speaker bits " << (int)bits;
        });
        EXPECT_EQ(seen.calls, 1);
    }
}

// Ctrl+Break as the BIOS handles it: bit 7 of 0040:0071 set and a 0000h
// keystroke stored.  One pressed during a pop-up leaves neither behind (the
// program would take them for its own break afterwards); one from before
// the pop-up stays, and keys typed around it keep their order.  The BIOS
// never clears the flag, so it may still be set from a break long before.
TEST_F(Kernel, ACtrlBreakDuringAPopUpLeavesNoBreakFlagNorKeystrokeAndOneFromBeforeStays) {
    constexpr uint16_t Break = 0x0000;
    struct Case {
        const char* what;
        uint8_t flagBefore;
        std::vector<uint16_t> before, during;  // keystrokes; Break also sets the flag
        uint8_t wantFlag;
        std::vector<uint16_t> wantKeys;
    };
    const uint16_t a = sim::KeyFor('a'), b = sim::KeyFor('b');
    const Case cases[] = {
        {"a break during the pop-up", 0x00, {a}, {Break, b}, 0x00, {a, b}},
        {"two breaks during the pop-up, other flag bits kept", 0x05, {}, {Break, a, Break}, 0x05, {a}},
        {"a break before the pop-up", 0x80, {Break}, {b}, 0x80, {Break, b}},
        {"a break long before (its keystroke read, its flag still set), one during the pop-up", 0x80, {}, {Break, b}, 0x80, {b}},
        {"no break at all", 0x00, {a}, {b}, 0x00, {a, b}},
    };
    for (const Case& c : cases) {
        seen = Seen{};
        uint8_t flag = 0;
        std::vector<uint16_t> left;
        Later([&] {
            pc::Poke8(0x40, 0x71, c.flagBefore);
            for (uint16_t k : c.before) sim::FeedKey(k);
            seen.inside = [&c] {
                for (uint16_t k : c.during) {
                    if (k == Break) pc::Poke8(0x40, 0x71, (uint8_t)(pc::Peek8(0x40, 0x71) | 0x80));
                    sim::FeedKey(k);
                }
            };
            HotKey();
            flag = pc::Peek8(0x40, 0x71);
            left = TakeAllKeys();
        });
        EXPECT_EQ(seen.calls, 1) << c.what;
        EXPECT_EQ(flag, c.wantFlag) << c.what;
        EXPECT_EQ(left, c.wantKeys) << c.what;
    }
}

// Timer channel 2 as a program reads it back: the 8254's read-back command
// (port 43h, C8h) gives the status (output, access, mode) and the count.
struct Timer2State {
    uint8_t status;
    uint16_t count;
};
Timer2State ReadTimer2() {
    pc::Out8(0x43, 0xC8);
    Timer2State t{pc::In8(0x42), 0};
    uint8_t access = t.status & 0x30;
    uint8_t lo = access == 0x20 ? 0 : pc::In8(0x42);
    uint8_t hi = access == 0x10 ? 0 : pc::In8(0x42);
    t.count = (uint16_t)(lo | hi << 8);
    return t;
}
void SetTimer2(uint8_t control, uint16_t count) {
    pc::Out8(0x43, control);
    uint8_t access = control & 0x30;
    if (access != 0x20) pc::Out8(0x42, (uint8_t)count);
    if (access != 0x10) pc::Out8(0x42, (uint8_t)(count >> 8));
}
constexpr uint64_t UsPerClocks(uint32_t clocks) { return (uint64_t)clocks * 1000000 / 1193182; }

// A program times itself by timer 2: a countdown in mode 0 with the gate on
// and the speaker's data off, or its own tone in mode 3.  A capture, whose
// signals use the same channel, comes in the middle.  A countdown goes on
// from the count it had come to, or stays ended; the capture's signals sound
// in full; the mode of a tone is kept (its pitch, the reload value, cannot
// be read back and is the last signal's).
TEST_F(Kernel, APopUpGivesTheProgramsTimer2CountdownBack) {
    struct Case {
        const char* what;
        uint8_t control;   // the program's control word for channel 2
        uint16_t count;
        uint32_t elapsed;  // clocks counted before the hot key
        uint8_t bits;      // port 61h gate and data
        bool ended;        // its output had risen (terminal count)
    } cases[] = {
        {"mode 0 counting, low then high byte", 0xB0, 60000, 20000, 0x01, false},
        {"mode 0 counting, low byte only", 0x90, 250, 100, 0x01, false},
        {"mode 0 counting, high byte only", 0xA0, 0xC000, 0x4000, 0x01, false},
        {"mode 0 ended", 0xB0, 500, 2000, 0x01, true},
        {"mode 0, BCD", 0xB1, 0x5000, 0, 0x00, false},
    };
    for (const Case& c : cases) {
        sim::Reset();
        seen = Seen{};
        SetResidentEntries(Entries);
        ASSERT_EQ(sim::Run([] { RunProgram([] { PopUpStartup(); InstallPopUp(0x0008, ScanS, Probe); }); }).end,
                  sim::End::Resident);
        std::vector<sim::Tone> signal;
        Later([&] {
            pc::Out8(0x61, (uint8_t)(pc::In8(0x61) & ~3));
            SetTimer2(c.control, c.count);
            pc::Out8(0x61, (uint8_t)(pc::In8(0x61) | c.bits));
            sim::AdvanceUs(UsPerClocks(c.elapsed));
            const Timer2State before = ReadTimer2();
            EXPECT_EQ((before.status & 0x80) != 0, c.ended) << c.what;
            const size_t tonesBefore = sim::Tones().size();
            seen.inside = [&] { PlaySignal(SignalCaptured); };
            HotKey();
            std::vector<sim::Tone> all = sim::Tones();
            signal.assign(all.begin() + (ptrdiff_t)tonesBefore, all.end());
            const Timer2State after = ReadTimer2();
            EXPECT_EQ(after.status & 0x3F, c.control & 0x3F) << c.what << ": access, mode, BCD";
            EXPECT_EQ(pc::In8(0x61) & 3, c.bits) << c.what;
            if (c.ended) {
                sim::AdvanceUs(5);  // the count of 1 given back reaches its end
                EXPECT_TRUE(ReadTimer2().status & 0x80) << c.what << ": the countdown stays ended";
                return;
            }
            EXPECT_FALSE(after.status & 0x80) << c.what << ": the countdown goes on";
            // where it had come to, less what the pop-up's own calls took
            // before the gate went off; a high byte alone keeps its high byte
            const int slack = (c.control & 0x30) == 0x20 ? 0x100 : 64;
            EXPECT_LE(after.count, before.count) << c.what;
            EXPECT_GE(after.count + slack, before.count) << c.what;
            if ((c.control & 1) || !c.bits) return;
            sim::AdvanceUs(UsPerClocks(after.count + slack) + 5);  // a high byte alone: up to 255 more
            EXPECT_TRUE(ReadTimer2().status & 0x80) << c.what << ": ended after the rest of its count";
        });
        EXPECT_EQ(seen.calls, 1) << c.what;
        std::vector<sim::Tone> want;
        {
            sim::Reset();
            sim::Run([] { PlaySignal(SignalCaptured); });
            want = sim::Tones();
        }
        EXPECT_EQ(sim::DescribeTones(signal), sim::DescribeTones(want)) << c.what << ": the signal in full";
    }
}

// A program's own tone on timer 2, or its tone set up while the speaker is
// off, comes back after the capture in its mode and at its pitch, within
// 1 %, however fast a latch of the count is; the capture's signals sound in
// full between.  The reload value cannot be read back: the pop-up finds it
// from the running count.
TEST_F(Kernel, APopUpGivesTheProgramsToneBackAtItsPitch) {
    struct Case {
        const char* what;
        uint8_t control;  // the program's control word for channel 2
        uint16_t count;   // its reload value
        uint8_t bits;     // port 61h gate and data
    } cases[] = {
        {"100 Hz", 0xB6, 11932, 3},
        {"440 Hz", 0xB6, 2712, 3},
        {"1 kHz", 0xB6, 1193, 3},
        {"2.5 kHz, odd reload", 0xB6, 477, 3},
        {"5 kHz, odd reload", 0xB6, 239, 3},
        {"5 kHz, even reload", 0xB6, 238, 3},
        {"3 kHz in mode 7 (mode 3)", 0xBE, 398, 3},
        {"1 kHz in mode 2", 0xB4, 1193, 3},
        {"4.7 kHz, low byte only", 0x96, 254, 3},
        {"440 Hz, speaker off", 0xB6, 2712, 0},
        {"440 Hz, gate on, speaker data off", 0xB6, 2712, 1},
    };
    for (uint32_t latchUs : {1u, 5u}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + ", a latch taking " + std::to_string(latchUs) + " us";
            sim::Reset();
            sim::SetTimerReadCostUs(latchUs);
            seen = Seen{};
            SetResidentEntries(Entries);
            ASSERT_EQ(sim::Run([] { RunProgram([] { PopUpStartup(); InstallPopUp(0x0008, ScanS, Probe); }); }).end,
                      sim::End::Resident);
            Later([&] {
                pc::Out8(0x61, (uint8_t)(pc::In8(0x61) & ~3));
                SetTimer2(c.control, c.count);
                pc::Out8(0x61, (uint8_t)(pc::In8(0x61) | c.bits));
                sim::AdvanceUs(3000);
                seen.inside = [] { PlaySignal(SignalCaptured); };
                HotKey();
                EXPECT_EQ(pc::In8(0x61) & 3, c.bits) << what;
                EXPECT_EQ(ReadTimer2().status & 0x3F, c.control & 0x3F) << what << ": access, mode, BCD";
                if (c.bits != 3) {
                    EXPECT_FALSE(sim::SpeakerSounding()) << what << ": the speaker stays off";
                    pc::Out8(0x61, (uint8_t)(pc::In8(0x61) | 3));  // the program's speaker on again
                }
                sim::AdvanceUs(3000);
                const std::vector<sim::Tone> all = sim::Tones();
                ASSERT_FALSE(all.empty()) << what;
                const double want = 1193182.0 / c.count, got = all.back().hz;
                EXPECT_LT(std::abs(got - want) / want, 0.01) << what << ": " << got << " Hz after, " << want << " before";
            });
            EXPECT_EQ(seen.calls, 1) << what;
        }
    }
    sim::SetTimerReadCostUs(5);
}

// A program loading the DAC through its ports (a fade) is interrupted between
// two colours by a pop-up that reads the whole palette through the BIOS; the
// program's next colours still go to the registers it had come to.
TEST_F(Kernel, APopUpThatReadsThePaletteLeavesAFadeItInterruptsWritingWhereItWas) {
    for (uint8_t stop : {0, 17, 255}) {
        seen = Seen{};
        Later([&] {
            pc::Out8(0x3C8, 0);
            auto load = [](int from, int to) {
                for (int i = from * 3; i < to * 3; ++i) pc::Out8(0x3C9, (uint8_t)((i * 7 + 1) & 63));
            };
            load(0, stop);
            seen.inside = [] {
                Palette p;
                GetDacPalette(p);
            };
            HotKey();
            load(stop, 256);
            sim::Palette dac = sim::Dac();
            int wrong = -1;
            for (int i = 0; i < 768 && wrong < 0; ++i)
                if (dac[i] != ((i * 7 + 1) & 63)) wrong = i;
            EXPECT_EQ(wrong, -1) << "first wrong palette byte, interrupted at colour " << (int)stop;
        });
        EXPECT_EQ(seen.calls, 1);
    }
}

// INT 09h is hooked before the installer has gone resident, and until then
// the installer's frames lie on the utility's stack, where a pop-up's go.
TEST_F(Kernel, AHotKeyThatInterruptsTheInstallerWaitsUntilTheUtilityIsResident) {
    Later([] {
        sim::SetShiftFlags(AltDown);
        sim::FeedKey((uint16_t)(ScanS << 8));
        EXPECT_EQ(cap_on_key(ScanS, Own()), 0) << "no pop-up over the installer's stack";
        EXPECT_EQ(cap_kernel.popUpPending, 1);
        EXPECT_FALSE(KeyWaitingNow()) << "its keystroke is taken as for any waiting request";
        EXPECT_EQ(seen.calls, 0);
        TimerTick(2);
        IdleCall();  // the first safe moment once resident
    });
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(Kernel, OnlyTheOutermostDiskReturnWithDosIdleIsASafeMoment) {
    Later([] {
        DiskCall([] {
            DiskCall([] {
                HotKey();
                EXPECT_EQ(cap_kernel.popUpPending, 1) << "a disk call is in progress";
            });
            EXPECT_EQ(seen.calls, 0) << "the inner return is no safe moment";
            IdleCall();
            EXPECT_EQ(seen.calls, 0) << "INT 28h during a disk call is no safe moment";
        });
        EXPECT_EQ(seen.calls, 1);
    });
}

TEST_F(Kernel, TheOutermostDiskReturnWhileDosIsBusyLeavesTheRequestPending) {
    Later([] {
        sim::SetInDos(1);
        DiskCall([] { HotKey(); });
        EXPECT_EQ(seen.calls, 0);
        EXPECT_EQ(cap_kernel.popUpPending, 1);
        sim::SetInDos(0);
        DiskCall();
    });
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(Kernel, AHotKeyDuringAPopUpDoesNothingAndStaysAnOrdinaryKey) {
    seen.inside = [] {
        HotKey();
        EXPECT_EQ(cap_kernel.popUpPending, 0);
        EXPECT_TRUE(KeyWaitingNow());
    };
    Later([] { HotKey(); });
    EXPECT_EQ(seen.calls, 1);
    Later([] {
        pc::Regs r;
        pc::InitRegs(r);
        r.ah = 0x00;
        pc::Int(0x16, r);
        EXPECT_EQ(r.ax, 0x1F00) << "the repeat reaches the program";
    });
}

TEST_F(Kernel, ARequestPendingDuringAPopUpNeverStartsASecondOneInsideAndIsServedAfterIt) {
    Later([] {
        sim::SetInDos(1);
        HotKey();  // deferred
        sim::SetInDos(0);
        seen.inside = [] {
            DiskCall();
            IdleCall();
            EXPECT_EQ(seen.calls, 1) << "no pop-up inside the pop-up";
            EXPECT_EQ(cap_kernel.popUpPending, 1) << "the older request stays pending";
        };
        HotKey();  // at a safe moment: pops up at once
        EXPECT_EQ(seen.calls, 1);
        IdleCall();
    });
    EXPECT_EQ(seen.calls, 2) << "served at the first safe moment after the pop-up";
}

TEST_F(Kernel, ARequestPendingDuringALongPopUpExpiresByAge) {
    Later([] {
        sim::SetInDos(1);
        HotKey();
        sim::SetInDos(0);
        seen.inside = [] { TimerTick(8); };
        HotKey();
        IdleCall();
        EXPECT_EQ(cap_kernel.popUpPending, 0);
    });
    EXPECT_EQ(seen.calls, 1);
}

}  // namespace
