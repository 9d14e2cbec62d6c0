// SPDX-License-Identifier: GPL-3.0-or-later
// The speaker (timer channel 2) and delays timed by timer channel 0.
#include "common/console.h"
#include "common/console_parts.h"
#include "machine/pc.h"
#include "machine/pc_layout.h"  // BiosDataSeg, BdaTicks, the timer and speaker ports

namespace {

constexpr uint8_t PitLatch0 = 0x00;
constexpr uint8_t PitChannel2SquareWave = 0xB6;
constexpr uint8_t SpeakerGateBits = 0x03;  // timer 2 gate and speaker data

uint8_t pitShift;  // count units per input clock of timer channel 0, as a shift

// Timer channel 0, latched: the BIOS runs it in mode 3, counting down by 2.
uint16_t ReadPit0() {
    pc::DisableInterrupts();
    pc::Out8(PortPitMode, PitLatch0);
    uint8_t lo = pc::In8(PortPitData0);
    uint8_t hi = pc::In8(PortPitData0);
    pc::EnableInterrupts();
    return (uint16_t)(lo | (hi << 8));
}

}  // namespace

TVR_LINKED_LAST void console::CalibrateDelay() {
    // Mode 3 with the BIOS's even reload only ever shows even counts; a timer
    // in mode 2 counts every clock and shows odd ones too.
    pitShift = 1;
    for (uint8_t i = 0; i < 64; ++i)
        if (ReadPit0() & 1) pitShift = 0;
}

void SpeakerOn(uint16_t hz) {
    if (hz <= 18) return;  // the divisor would not fit 16 bits
    uint16_t divisor = (uint16_t)(1193181u / hz);
    uint8_t gate = pc::In8(PortSpeaker);
    bool silent = (gate & SpeakerGateBits) == 0;
    if (silent) pc::Out8(PortPitMode, PitChannel2SquareWave);
    pc::Out8(PortPitData2, (uint8_t)(divisor & 0xFF));
    pc::Out8(PortPitData2, (uint8_t)(divisor >> 8));
    if (silent) pc::Out8(PortSpeaker, (uint8_t)(gate | SpeakerGateBits));
}

void SpeakerOff() {
    pc::Out8(PortSpeaker, (uint8_t)(pc::In8(PortSpeaker) & ~SpeakerGateBits));
}

void DelayMs(uint16_t ms) {
    if (ms == 0) return;
    // Timer clocks at 1193182 Hz, counted from channel 0 so that the delay
    // follows the timer hardware whatever the processor's speed.
    uint32_t target = (uint32_t)ms * 1193u + (uint32_t)ms * 182u / 1000u;
    uint32_t elapsed = 0;
    uint16_t prev = ReadPit0();
    uint16_t tickStart = pc::Peek16(BiosDataSeg, BdaTicks);
    uint16_t tickLimit = (uint16_t)(ms / 54 + 3);  // a guard should the timer not count
    while (elapsed < target) {
        uint16_t now = ReadPit0();
        elapsed += (uint16_t)((uint16_t)(prev - now) >> pitShift);
        prev = now;
        if ((uint16_t)(pc::Peek16(BiosDataSeg, BdaTicks) - tickStart) > tickLimit) break;
    }
}
