// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated keyboard: the BIOS data area's buffer, INT 16h, and the
// script of keys the tests feed.

#include <algorithm>

#include "machine/pc.h"
#include "machine/sim/sim.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

namespace {

constexpr uint64_t PollCostNs = 1 * NsPerMs;
constexpr uint64_t IdlePollLimit = 60000;

bool KbEmpty() { return BdaWord(BdaKeyHead) == BdaWord(BdaKeyTail); }

uint16_t KbPeek() { return Word(Bda + BdaWord(BdaKeyHead)); }

uint16_t KbPop() {
    uint16_t head = BdaWord(BdaKeyHead);
    uint16_t k = Word(Bda + head);
    head = (uint16_t)(head + 2);
    if (head >= BdaWord(BdaKeyEnd)) head = BdaWord(BdaKeyStart);
    SetBdaWord(BdaKeyHead, head);
    return k;
}

}  // namespace

KeyboardState keyboard;

void ResetKeyboard() {
    keyboard = KeyboardState();
    SetBdaWord(BdaKeyHead, BdaKeyBuffer);  // the buffer's head, tail, start, end
    SetBdaWord(BdaKeyTail, BdaKeyBuffer);
    SetBdaWord(BdaKeyStart, BdaKeyBuffer);
    SetBdaWord(BdaKeyEnd, BdaKeyBufferEnd);
}

bool KbPush(uint16_t key) {
    uint16_t start = BdaWord(BdaKeyStart), end = BdaWord(BdaKeyEnd);
    uint16_t tail = BdaWord(BdaKeyTail);
    uint16_t next = (uint16_t)(tail + 2);
    if (next >= end) next = start;
    if (next == BdaWord(BdaKeyHead)) return false;
    SetWord(Bda + tail, key);
    SetBdaWord(BdaKeyTail, next);
    return true;
}

void DeliverDueKeys() {
    while (keyboard.scriptNext < keyboard.script.size() && keyboard.script[keyboard.scriptNext].atNs <= run.ns) {
        KeyEvent& ev = keyboard.script[keyboard.scriptNext];
        if (ev.isBreak && !ev.noted) {
            ev.noted = true;
            BiosBreak();
        }
        if (!KbPush(ev.key)) break;
        ++keyboard.scriptNext;
    }
}

void BiosBreak() {
    BdaByte(BdaBreak) |= 0x80;
    pc::FarPtr v = pc::GetVector(0x1B);
    if (!Same(v, DefaultVectorOf(0x1B))) run.breakNote = true;
    // The console's handler takes the break for the program alone.
    if (Same(v, sim::StartupHandler(0x1B))) BdaByte(BdaBreak) &= 0x7F;
}

void KeyboardInt(pc::Regs& r) {
    switch (r.ah) {
    case 0x00:
    case 0x10:
        while (KbEmpty()) {
            if (keyboard.scriptNext >= keyboard.script.size()) {
                EndRun(End::BlockedOnKeyboard, "waiting for a key, and no more keys will come");
                return;
            }
            uint64_t at = keyboard.script[keyboard.scriptNext].atNs;
            uint64_t deadline = run.runStartNs + run.limitNs + 1;
            if (run.inRun && at > deadline) at = deadline;
            if (at > run.ns) Advance(at - run.ns);
            if (run.pending) return;
            CatchUpWithClock();
        }
        r.ax = KbPop();
        break;
    case 0x01:
    case 0x11:
        if (KbEmpty()) {
            r.flags |= pc::FlagZero;
            // A loop that only polls, with no key left to come, waits for ever.
            keyboard.idlePolls = keyboard.lastIdlePoll + 1 == run.calls ? keyboard.idlePolls + 1 : 1;
            keyboard.lastIdlePoll = run.calls;
            if (keyboard.idlePolls >= IdlePollLimit && keyboard.scriptNext >= keyboard.script.size()) {
                EndRun(End::BlockedOnKeyboard, "polling for a key, and no more keys will come");
                return;
            }
            Advance(PollCostNs);
        } else {
            r.flags &= (uint16_t)~pc::FlagZero;
            r.ax = KbPeek();
        }
        break;
    case 0x02:
        r.al = BdaByte(BdaKeyFlags);
        break;
    case 0x12:
        r.al = BdaByte(BdaKeyFlags);
        r.ah = BdaByte(BdaKeyFlags2);
        break;
    default:
        Unmodelled("INT 16h AH=", r.ah);
    }
}

}  // namespace sim::detail

using namespace sim::detail;

namespace sim {

namespace {
void Script(uint16_t key, uint64_t atUs, bool isBreak) {
    uint64_t at = atUs == Now ? run.ns : atUs * NsPerUs;
    auto first = keyboard.script.begin() + (ptrdiff_t)keyboard.scriptNext;
    auto pos = std::upper_bound(first, keyboard.script.end(), at,
                                [](uint64_t t, const KeyEvent& e) { return t < e.atNs; });
    keyboard.script.insert(pos, KeyEvent{at, key, isBreak, false});
}
}  // namespace

void FeedKey(uint16_t key, uint64_t atUs) { Script(key, atUs, false); }
void FeedBreak(uint64_t atUs) { Script(0x0000, atUs, true); }

uint16_t KeyFor(char c) {
    static const char* const rows[] = {
        "\x02" "1!", "\x03" "2@", "\x04" "3#", "\x05" "4$", "\x06" "5%", "\x07" "6^", "\x08" "7&",
        "\x09" "8*", "\x0A" "9(", "\x0B" "0)", "\x0C" "-_", "\x0D" "=+", "\x10" "qQ", "\x11" "wW",
        "\x12" "eE", "\x13" "rR", "\x14" "tT", "\x15" "yY", "\x16" "uU", "\x17" "iI", "\x18" "oO",
        "\x19" "pP", "\x1A" "[{", "\x1B" "]}", "\x1E" "aA", "\x1F" "sS", "\x20" "dD", "\x21" "fF",
        "\x22" "gG", "\x23" "hH", "\x24" "jJ", "\x25" "kK", "\x26" "lL", "\x27" ";:", "\x28" "'\"",
        "\x29" "`~", "\x2B" "\\|", "\x2C" "zZ", "\x2D" "xX", "\x2E" "cC", "\x2F" "vV", "\x30" "bB",
        "\x31" "nN", "\x32" "mM", "\x33" ",<", "\x34" ".>", "\x35" "/?", "\x39" "  "};
    switch (c) {
    case '\r': return key::Enter;
    case '\b': return key::Backspace;
    case '\x1b': return key::Esc;
    case '\t': return key::Tab;
    }
    for (const char* r : rows)
        if (r[1] == c || r[2] == c) return (uint16_t)((uint8_t)r[0] << 8 | (uint8_t)c);
    if (c >= 1 && c <= 26) return (uint16_t)(KeyFor((char)('a' + c - 1)) & 0xFF00) | (uint8_t)c;
    return (uint8_t)c;
}

void FeedText(const std::string& text, uint64_t atUs) {
    for (char c : text) FeedKey(KeyFor(c), atUs);
}

int KeysLeft() {
    int n = (int)(keyboard.script.size() - keyboard.scriptNext);
    uint16_t head = BdaWord(BdaKeyHead), tail = BdaWord(BdaKeyTail);
    uint16_t size = (uint16_t)(BdaWord(BdaKeyEnd) - BdaWord(BdaKeyStart));
    if (size) n += ((tail - head + size) % size) / 2;
    return n;
}

void SetShiftFlags(uint8_t flags17, uint8_t flags18) {
    BdaByte(BdaKeyFlags) = flags17;
    BdaByte(BdaKeyFlags2) = flags18;
}

namespace key {
uint16_t Alt(char letter) { return (uint16_t)(KeyFor((char)(letter | 0x20)) & 0xFF00); }
uint16_t Ctrl(char letter) {
    uint8_t c = (uint8_t)((letter | 0x20) - 'a' + 1);
    return (uint16_t)((KeyFor((char)(letter | 0x20)) & 0xFF00) | c);
}
}  // namespace key

}  // namespace sim
