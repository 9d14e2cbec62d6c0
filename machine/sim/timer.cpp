// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated timer and speaker: channel 0's count, channel 2's tones
// through port 61h, the port dispatch for every port the programs use (the
// DAC's ports handed to video.cpp), and the tone log the tests read.
#include <stdexcept>

#include "machine/pc.h"
#include "machine/pc_layout.h"  // the ports modelled here
#include "machine/sim/sim.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

TimerState timer;
PicState pic;

void ResetTimer() {
    timer = TimerState();
    pic = PicState();
}

namespace {

uint32_t HzOf(uint16_t divisor) {
    uint32_t d = divisor ? divisor : 65536;
    return (PitHz + d / 2) / d;
}

uint16_t Count0() {
    uint64_t c = Clocks(run.ns);
    return (uint16_t)(65536 - 2 * (c % 32768));  // mode 3, reload 65536: even counts
}

void CloseSegment() {
    if (run.ns > timer.segStartNs) timer.tones.push_back({timer.segStartNs, run.ns, timer.segHz});
    timer.segStartNs = run.ns;
}

// Channel 2's mode: 0 to 5 (6 and 7 are 2 and 3 again).
uint8_t Ch2Mode() {
    uint8_t mode = (uint8_t)((timer.ch2Control >> 1) & 7);
    return mode >= 6 ? (uint8_t)(mode - 4) : mode;
}

// Its counting element now, and whether its output is high.  Mode 0 counts
// down once from the count loaded and its output rises at the terminal
// count; the periodic modes (2, 3) count down the reload value again and
// again, the square wave's by twos, its output high in the first half.
uint16_t Ch2Element(bool* out = nullptr) {
    uint64_t c = (timer.port61 & 1) ? Clocks(run.ns) - Clocks(timer.ch2RefNs) : 0;
    uint16_t e;
    bool high;
    if (Ch2Mode() == 0) {
        uint32_t start = timer.ch2Element ? timer.ch2Element : 65536;
        e = (uint16_t)(timer.ch2Element - c);
        high = timer.ch2Terminal || c >= start;
    } else {
        uint32_t d = timer.divisor ? timer.divisor : 65536;
        uint32_t at = (uint32_t)(c % d);
        e = (uint16_t)(Ch2Mode() == 3 ? d - (2 * at) % d : d - at);
        high = Ch2Mode() == 3 ? at < d / 2 : true;
    }
    if (out) *out = high;
    return e;
}

// Takes the element's count and output so far as the new reference, before
// the gate or the count changes.
void Ch2Fold() {
    bool out;
    uint16_t e = Ch2Element(&out);
    if (Ch2Mode() == 0) {
        timer.ch2Element = e;
        timer.ch2Terminal = out;
    }
    timer.ch2RefNs = run.ns;
}

// One byte of channel 2's count by its access mode (1 low, 2 high, 3 low
// then high); the whole value is then read.
uint8_t Ch2Byte(uint16_t v, bool* done) {
    uint8_t rw = (uint8_t)((timer.ch2Control >> 4) & 3);
    if (rw == 2) return *done = true, (uint8_t)(v >> 8);
    if (rw == 1) return *done = true, (uint8_t)v;
    *done = timer.ch2ReadHigh;
    timer.ch2ReadHigh = !timer.ch2ReadHigh;
    return *done ? (uint8_t)(v >> 8) : (uint8_t)v;
}

void SpeakerChanged(bool newDivisor) {
    // the periodic modes sound; a one-shot count only steps the output
    bool periodic = Ch2Mode() == 2 || Ch2Mode() == 3;
    uint32_t hz = (timer.port61 & 3) == 3 && periodic ? HzOf(timer.divisor) : 0;
    if (hz != timer.segHz || (newDivisor && hz != 0)) {
        CloseSegment();
        timer.segHz = hz;
    }
}

}  // namespace

}  // namespace sim::detail

using namespace sim::detail;

namespace pc {

uint8_t In8(uint16_t port) {
    BeginSeamCall();
    uint8_t v = 0xFF;
    switch (port) {
    case PortPitData0:
        if (!timer.ch0High) {
            if (!timer.latched) {
                Advance(timer.readCostNs);
                timer.ch0Value = Count0();
            }
            v = (uint8_t)timer.ch0Value;
            timer.ch0High = true;
        } else {
            v = (uint8_t)(timer.ch0Value >> 8);
            timer.ch0High = false;
            timer.latched = false;
        }
        break;
    case PortPitData2: {
        bool done;
        if (timer.ch2StatusLatched) {
            v = timer.ch2Status;
            timer.ch2StatusLatched = false;
        } else if (timer.ch2CountLatched) {
            v = Ch2Byte(timer.ch2Latch, &done);
            if (done) timer.ch2CountLatched = false;
        } else {
            v = Ch2Byte(Ch2Element(), &done);
        }
        break;
    }
    case PortSpeaker:
        v = timer.port61;
        break;
    case PortPicCommand:
        v = pic.readsInService ? pic.inService : 0;  // no request waits
        break;
    case PortDacReadIndex:
    case PortDacWriteIndex:
    case PortDacData:
        v = DacIn(port);
        break;
    default:
        Unmodelled("reading port ", port);
    }
    FinishSeamCall();
    return v;
}

void Out8(uint16_t port, uint8_t value) {
    BeginSeamCall();
    switch (port) {
    case PortPitMode:
        if (value == 0x00) {  // latch channel 0
            Advance(timer.readCostNs);
            timer.ch0Value = Count0();
            timer.latched = true;
            timer.ch0High = false;
        } else if (value == 0x80 || ((value & 0xC1) == 0xC0 && (value & 0x0E) == 0x08)) {
            // channel 2's counter latch, or the read-back command for it alone:
            // its count (bit 5 clear) and status (bit 4 clear), each kept
            // until read and not latched again meanwhile; like channel 0's
            // latch it takes time, so that a program sampling the count sees
            // it run
            Advance(timer.readCostNs);
            bool out;
            uint16_t e = Ch2Element(&out);
            if ((value == 0x80 || !(value & 0x20)) && !timer.ch2CountLatched) {
                timer.ch2Latch = e;
                timer.ch2CountLatched = true;
                timer.ch2ReadHigh = false;
            }
            if (value != 0x80 && !(value & 0x10) && !timer.ch2StatusLatched) {
                timer.ch2Status = (uint8_t)((out ? 0x80 : 0) | (timer.ch2Control & 0x3F));
                timer.ch2StatusLatched = true;
            }
        } else if ((value & 0xC0) == 0x80) {  // channel 2's mode: the count comes next
            Ch2Fold();
            timer.ch2Control = (uint8_t)(value & 0x3F);
            timer.ch2High = false;
            timer.ch2ReadHigh = false;
            timer.ch2CountLatched = false;
            timer.ch2StatusLatched = false;
            timer.ch2Terminal = false;
            SpeakerChanged(false);
        } else {
            Unmodelled("timer command ", value);
        }
        break;
    case PortPitData2: {
        uint8_t rw = (uint8_t)((timer.ch2Control >> 4) & 3);
        if (rw == 3 && !timer.ch2High) {
            timer.ch2Low = value;
            timer.ch2High = true;
            break;
        }
        timer.divisor = rw == 1 ? value : rw == 2 ? (uint16_t)(value << 8) : (uint16_t)(timer.ch2Low | value << 8);
        timer.ch2High = false;
        timer.ch2Element = timer.divisor;  // loaded at once
        timer.ch2RefNs = run.ns;
        timer.ch2Terminal = false;
        SpeakerChanged(true);
        break;
    }
    case PortPicCommand:
        if (value == PicReadInService || value == PicReadRequests)
            pic.readsInService = value == PicReadInService;
        else
            Unmodelled("8259 command ", value);
        break;
    case PortSpeaker:
        if ((value ^ timer.port61) & 1) Ch2Fold();
        timer.port61 = value;
        SpeakerChanged(false);
        break;
    case PortDacReadIndex:
    case PortDacWriteIndex:
    case PortDacData:
        DacOut(port, value);
        break;
    default:
        Unmodelled("writing port ", port);
    }
    FinishSeamCall();
}

}  // namespace pc

namespace sim {

std::vector<ToneSegment> ToneLog() {
    std::vector<ToneSegment> out;
    for (const auto& t : timer.tones) out.push_back({t.startUs / NsPerUs, t.endUs / NsPerUs, t.hz});
    if (run.ns > timer.segStartNs) out.push_back({timer.segStartNs / NsPerUs, run.ns / NsPerUs, timer.segHz});
    return out;
}

std::vector<Tone> Tones() {
    std::vector<ToneSegment> segs = timer.tones;  // in ns here
    if (run.ns > timer.segStartNs) segs.push_back({timer.segStartNs, run.ns, timer.segHz});
    std::vector<std::pair<uint32_t, uint64_t>> merged;  // hz, ns
    for (const auto& s : segs) {
        if (!merged.empty() && merged.back().first == s.hz)
            merged.back().second += s.endUs - s.startUs;
        else
            merged.push_back({s.hz, s.endUs - s.startUs});
    }
    while (!merged.empty() && merged.back().first == 0) merged.pop_back();
    size_t first = 0;
    while (first < merged.size() && merged[first].first == 0) ++first;
    std::vector<Tone> out;
    for (size_t i = first; i < merged.size(); ++i)
        out.push_back({merged[i].first, (uint32_t)((merged[i].second + NsPerMs / 2) / NsPerMs)});
    return out;
}

std::string DescribeTones(const std::vector<Tone>& t) {
    std::string s;
    for (const auto& x : t) {
        if (!s.empty()) s += ' ';
        s += std::to_string(x.hz) + "x" + std::to_string(x.ms);
    }
    return s.empty() ? "(silence)" : s;
}

void SetTimerReadCostUs(uint32_t us) {
    if (us < 1 || us > 1000) throw std::invalid_argument("a timer read costs 1..1000 us");
    timer.readCostNs = us * NsPerUs;
}

bool SpeakerSounding() { return timer.segHz != 0; }

uint8_t Port61() { return timer.port61; }

void SetInService(uint8_t irqs) { pic.inService = irqs; }
bool PicReadsInService() { return pic.readsInService; }

}  // namespace sim
