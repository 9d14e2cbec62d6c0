// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated timer and speaker: channel 0's count, channel 2's tones
// through port 61h, the port dispatch for every port the programs use (the
// DAC's ports handed to video.cpp), and the tone log the tests read.
#include "machine/pc.h"
#include "machine/pc_layout.h"  // the ports modelled here
#include "machine/sim/sim.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

namespace {

uint32_t HzOf(uint16_t divisor) {
    uint32_t d = divisor ? divisor : 65536;
    return (PitHz + d / 2) / d;
}

uint16_t Count0() {
    uint64_t c = Clocks(machine.ns);
    return (uint16_t)(65536 - 2 * (c % 32768));  // mode 3, reload 65536: even counts
}

void CloseSegment() {
    Machine& m = machine;
    if (m.ns > m.segStartNs) m.tones.push_back({m.segStartNs, m.ns, m.segHz});
    m.segStartNs = m.ns;
}

// Channel 2's mode: 0 to 5 (6 and 7 are 2 and 3 again).
uint8_t Ch2Mode() {
    uint8_t mode = (uint8_t)((machine.ch2Control >> 1) & 7);
    return mode >= 6 ? (uint8_t)(mode - 4) : mode;
}

// Its counting element now, and whether its output is high.  Mode 0 counts
// down once from the count loaded and its output rises at the terminal
// count; the periodic modes (2, 3) count down the reload value again and
// again, the square wave's by twos, its output high in the first half.
uint16_t Ch2Element(bool* out = nullptr) {
    Machine& m = machine;
    uint64_t c = (m.port61 & 1) ? Clocks(m.ns) - Clocks(m.ch2RefNs) : 0;
    uint16_t e;
    bool high;
    if (Ch2Mode() == 0) {
        uint32_t start = m.ch2Element ? m.ch2Element : 65536;
        e = (uint16_t)(m.ch2Element - c);
        high = m.ch2Terminal || c >= start;
    } else {
        uint32_t d = m.divisor ? m.divisor : 65536;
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
    Machine& m = machine;
    bool out;
    uint16_t e = Ch2Element(&out);
    if (Ch2Mode() == 0) {
        m.ch2Element = e;
        m.ch2Terminal = out;
    }
    m.ch2RefNs = m.ns;
}

// One byte of channel 2's count by its access mode (1 low, 2 high, 3 low
// then high); the whole value is then read.
uint8_t Ch2Byte(uint16_t v, bool* done) {
    Machine& m = machine;
    uint8_t rw = (uint8_t)((m.ch2Control >> 4) & 3);
    if (rw == 2) return *done = true, (uint8_t)(v >> 8);
    if (rw == 1) return *done = true, (uint8_t)v;
    *done = m.ch2ReadHigh;
    m.ch2ReadHigh = !m.ch2ReadHigh;
    return *done ? (uint8_t)(v >> 8) : (uint8_t)v;
}

void SpeakerChanged(bool newDivisor) {
    Machine& m = machine;
    // the periodic modes sound; a one-shot count only steps the output
    bool periodic = Ch2Mode() == 2 || Ch2Mode() == 3;
    uint32_t hz = (m.port61 & 3) == 3 && periodic ? HzOf(m.divisor) : 0;
    if (hz != m.segHz || (newDivisor && hz != 0)) {
        CloseSegment();
        m.segHz = hz;
    }
}

}  // namespace

}  // namespace sim::detail

using namespace sim::detail;

namespace pc {

uint8_t In8(uint16_t port) {
    BeginSeamCall();
    Machine& m = machine;
    uint8_t v = 0xFF;
    switch (port) {
    case PortPitData0:
        if (!m.ch0High) {
            if (!m.latched) {
                Advance(machine.timerReadNs);
                m.ch0Value = Count0();
            }
            v = (uint8_t)m.ch0Value;
            m.ch0High = true;
        } else {
            v = (uint8_t)(m.ch0Value >> 8);
            m.ch0High = false;
            m.latched = false;
        }
        break;
    case PortPitData2: {
        bool done;
        if (m.ch2StatusLatched) {
            v = m.ch2Status;
            m.ch2StatusLatched = false;
        } else if (m.ch2CountLatched) {
            v = Ch2Byte(m.ch2Latch, &done);
            if (done) m.ch2CountLatched = false;
        } else {
            v = Ch2Byte(Ch2Element(), &done);
        }
        break;
    }
    case PortSpeaker:
        v = m.port61;
        break;
    case PortPicCommand:
        v = m.picReadsInService ? m.picInService : 0;  // no request waits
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
    Machine& m = machine;
    switch (port) {
    case PortPitMode:
        if (value == 0x00) {  // latch channel 0
            Advance(machine.timerReadNs);
            m.ch0Value = Count0();
            m.latched = true;
            m.ch0High = false;
        } else if (value == 0x80 || ((value & 0xC1) == 0xC0 && (value & 0x0E) == 0x08)) {
            // channel 2's counter latch, or the read-back command for it alone:
            // its count (bit 5 clear) and status (bit 4 clear), each kept
            // until read and not latched again meanwhile; like channel 0's
            // latch it takes time, so that a program sampling the count sees
            // it run
            Advance(machine.timerReadNs);
            bool out;
            uint16_t e = Ch2Element(&out);
            if ((value == 0x80 || !(value & 0x20)) && !m.ch2CountLatched) {
                m.ch2Latch = e;
                m.ch2CountLatched = true;
                m.ch2ReadHigh = false;
            }
            if (value != 0x80 && !(value & 0x10) && !m.ch2StatusLatched) {
                m.ch2Status = (uint8_t)((out ? 0x80 : 0) | (m.ch2Control & 0x3F));
                m.ch2StatusLatched = true;
            }
        } else if ((value & 0xC0) == 0x80) {  // channel 2's mode: the count comes next
            Ch2Fold();
            m.ch2Control = (uint8_t)(value & 0x3F);
            m.ch2High = false;
            m.ch2ReadHigh = false;
            m.ch2CountLatched = false;
            m.ch2StatusLatched = false;
            m.ch2Terminal = false;
            SpeakerChanged(false);
        } else {
            Unmodelled("timer command ", value);
        }
        break;
    case PortPitData2: {
        uint8_t rw = (uint8_t)((m.ch2Control >> 4) & 3);
        if (rw == 3 && !m.ch2High) {
            m.ch2Low = value;
            m.ch2High = true;
            break;
        }
        m.divisor = rw == 1 ? value : rw == 2 ? (uint16_t)(value << 8) : (uint16_t)(m.ch2Low | value << 8);
        m.ch2High = false;
        m.ch2Element = m.divisor;  // loaded at once
        m.ch2RefNs = m.ns;
        m.ch2Terminal = false;
        SpeakerChanged(true);
        break;
    }
    case PortPicCommand:
        if (value == PicReadInService || value == PicReadRequests)
            m.picReadsInService = value == PicReadInService;
        else
            Unmodelled("8259 command ", value);
        break;
    case PortSpeaker:
        if ((value ^ m.port61) & 1) Ch2Fold();
        m.port61 = value;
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

const std::vector<uint64_t>& Beeps() { return machine.beeps; }

std::vector<ToneSegment> ToneLog() {
    Machine& m = machine;
    std::vector<ToneSegment> out;
    for (const auto& t : m.tones) out.push_back({t.startUs / NsPerUs, t.endUs / NsPerUs, t.hz});
    if (m.ns > m.segStartNs) out.push_back({m.segStartNs / NsPerUs, m.ns / NsPerUs, m.segHz});
    return out;
}

std::vector<Tone> Tones() {
    Machine& m = machine;
    std::vector<ToneSegment> segs = m.tones;  // in ns here
    if (m.ns > m.segStartNs) segs.push_back({m.segStartNs, m.ns, m.segHz});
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

bool SpeakerSounding() { return machine.segHz != 0; }

uint8_t Port61() { return machine.port61; }

void SetInService(uint8_t irqs) { machine.picInService = irqs; }
bool PicReadsInService() { return machine.picReadsInService; }

}  // namespace sim
