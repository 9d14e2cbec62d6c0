// The simulated timer and speaker: channel 0's count, channel 2's tones
// through port 61h, the ports the programs use (the DAC's in video.cpp), and
// the tone log the tests read.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "machine/pc.h"
#include "machine/sim/sim.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

namespace {

uint32_t HzOf(uint16_t divisor) {
    uint32_t d = divisor ? divisor : 65536;
    return (PitHz + d / 2) / d;
}

uint16_t Count0() {
    uint64_t c = Clocks(M().ns);
    return (uint16_t)(65536 - 2 * (c % 32768));  // mode 3, reload 65536: even counts
}

void CloseSegment() {
    Machine& m = M();
    if (m.ns > m.segStartNs) m.tones.push_back({m.segStartNs, m.ns, m.segHz});
    m.segStartNs = m.ns;
}

void SpeakerChanged(bool newDivisor) {
    Machine& m = M();
    uint32_t hz = (m.port61 & 3) == 3 ? HzOf(m.divisor) : 0;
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
    Enter();
    Machine& m = M();
    uint8_t v = 0xFF;
    switch (port) {
    case 0x40:
        if (!m.ch0High) {
            if (!m.latched) {
                Advance(LatchCostNs);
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
    case 0x61:
        v = m.port61;
        break;
    case 0x3C7:  // DAC state: 3 reading, 0 writing
        v = m.dacReading ? 3 : 0;
        break;
    case 0x3C8:
        v = m.dacAddress;
        break;
    case 0x3C9:
        v = DacComponent();
        break;
    default:
        Unmodelled("reading port ", port);
    }
    Settle();
    return v;
}

void Out8(uint16_t port, uint8_t value) {
    Enter();
    Machine& m = M();
    switch (port) {
    case 0x43:
        if (value == 0x00) {  // latch channel 0
            Advance(LatchCostNs);
            m.ch0Value = Count0();
            m.latched = true;
            m.ch0High = false;
        } else if ((value & 0xF0) == 0xB0) {  // channel 2, low then high byte
            m.ch2High = false;
        } else {
            Unmodelled("timer command ", value);
        }
        break;
    case 0x42:
        if (!m.ch2High) {
            m.ch2Low = value;
            m.ch2High = true;
        } else {
            m.divisor = (uint16_t)(m.ch2Low | value << 8);
            m.ch2High = false;
            SpeakerChanged(true);
        }
        break;
    case 0x61:
        m.port61 = value;
        SpeakerChanged(false);
        break;
    case 0x3C7:
    case 0x3C8:
        m.dacAddress = value;
        m.dacComponent = 0;
        m.dacReading = port == 0x3C7;
        break;
    case 0x3C9:
        DacComponent() = value & 63;
        break;
    default:
        Unmodelled("writing port ", port);
    }
    Settle();
}

}  // namespace pc

namespace sim {

const std::vector<uint64_t>& Beeps() { return M().beeps; }

std::vector<ToneSegment> ToneLog() {
    Machine& m = M();
    std::vector<ToneSegment> out;
    for (const auto& t : m.tones) out.push_back({t.startUs / NsPerUs, t.endUs / NsPerUs, t.hz});
    if (m.ns > m.segStartNs) out.push_back({m.segStartNs / NsPerUs, m.ns / NsPerUs, m.segHz});
    return out;
}

std::vector<Tone> Tones() {
    Machine& m = M();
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

bool SpeakerSounding() { return M().segHz != 0; }

uint8_t Port61() { return M().port61; }

}  // namespace sim
