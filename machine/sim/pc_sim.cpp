// The simulated PC: the machine seam (machine/pc.h) over a model of the parts
// of an IBM PC with VGA that the programs use: real-mode memory, the timer
// and speaker, the video and keyboard BIOS; DOS is in sim_dos.cpp.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "machine/pc.h"
#include "machine/sim/sim.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

Machine& M() {
    static Machine m;
    return m;
}

namespace {

constexpr uint32_t Bda = 0x400;
constexpr uint64_t LatchCostNs = 5 * NsPerUs;
constexpr uint64_t PollCostNs = 1 * NsPerMs;
constexpr uint64_t DacCostNs = 5 * NsPerUs;
constexpr uint64_t NoProgressLimit = 10000000;
constexpr uint64_t IdlePollLimit = 60000;
constexpr uint16_t StartupSeg = PspSeg + 0x10;  // where the program's code would be

uint8_t& B(uint32_t bdaOff) { return M().mem[Bda + bdaOff]; }
uint16_t BW(uint32_t bdaOff) { return Word(Bda + bdaOff); }
void SetBW(uint32_t bdaOff, uint16_t v) { SetWord(Bda + bdaOff, v); }

uint64_t Clocks(uint64_t ns) { return (uint64_t)((unsigned __int128)ns * PitHz / 1000000000u); }

uint32_t HzOf(uint16_t divisor) {
    uint32_t d = divisor ? divisor : 65536;
    return (PitHz + d / 2) / d;
}

// ---- Far mapping ------------------------------------------------------------------

uint16_t FarSeg(const void* p) {
    Machine& m = M();
    auto it = m.segOf.find(p);
    unsigned slot;
    if (it != m.segOf.end()) {
        slot = it->second - FarSegFirst;
    } else {
        slot = 0x1000;
        for (unsigned i = 0; i < 0x1000; ++i)
            if (!m.ptrOf[i]) {
                slot = i;
                break;
            }
        if (slot == 0x1000) {  // all taken: the least recently used one goes
            slot = 0;
            for (unsigned i = 1; i < 0x1000; ++i)
                if (m.usedAt[i] < m.usedAt[slot]) slot = i;
            m.segOf.erase(m.ptrOf[slot]);
        }
        m.ptrOf[slot] = p;
        m.segOf[p] = (uint16_t)(FarSegFirst + slot);
    }
    m.usedAt[slot] = ++m.useStamp;
    return (uint16_t)(FarSegFirst + slot);
}

// ---- time and the keyboard script ---------------------------------------------------

bool KbEmpty() { return BW(0x1A) == BW(0x1C); }

bool KbPush(uint16_t key) {
    uint16_t start = BW(0x80), end = BW(0x82);
    uint16_t tail = BW(0x1C);
    uint16_t next = (uint16_t)(tail + 2);
    if (next >= end) next = start;
    if (next == BW(0x1A)) return false;
    SetWord(Bda + tail, key);
    SetBW(0x1C, next);
    return true;
}

uint16_t KbPeek() { return Word(Bda + BW(0x1A)); }

uint16_t KbPop() {
    uint16_t head = BW(0x1A);
    uint16_t k = Word(Bda + head);
    head = (uint16_t)(head + 2);
    if (head >= BW(0x82)) head = BW(0x80);
    SetBW(0x1A, head);
    return k;
}

void Pump() {
    Machine& m = M();
    uint64_t ticks = Clocks(m.ns) / 65536;
    uint32_t day = (uint32_t)(ticks % 0x1800B0);
    SetBW(0x6C, (uint16_t)day);
    SetBW(0x6E, (uint16_t)(day >> 16));
    while (m.scriptNext < m.script.size() && m.script[m.scriptNext].atNs <= m.ns) {
        KeyEvent& ev = m.script[m.scriptNext];
        if (ev.isBreak && !ev.noted) {
            ev.noted = true;
            if (!Same(pc::GetVector(0x1B), DefaultVectorOf(0x1B))) m.breakNote = true;
            B(0x71) |= 0x80;
        }
        if (!KbPush(ev.key)) break;
        ++m.scriptNext;
    }
}

// Every seam call: the clock's effects, and the guard against loops that can
// never end because nothing they look at changes.
void Enter() {
    Machine& m = M();
    ++m.calls;
    if (++m.callsWithoutProgress > NoProgressLimit)
        EndRun(End::Timeout, "no progress: 10 million machine calls without the clock moving");
    Pump();
}

void Settle() {
    Machine& m = M();
    if (!m.pending) return;
    if (m.inRun) longjmp(m.jump, 1);
    fprintf(stderr, "simulated PC: the program ended outside sim::Run: %s\n",
            Describe(m.outcome).c_str());
    abort();
}

// ---- timer and speaker ------------------------------------------------------------------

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

// ---- video ---------------------------------------------------------------------------------

bool IsText(uint8_t mode) { return mode <= 3 || mode == 7; }
uint8_t Mode() { return B(0x49); }
int Cols() { return BW(0x4A) ? BW(0x4A) : 80; }
uint32_t TextBase() { return Mode() == 7 ? 0xB0000 : 0xB8000; }
uint8_t* CellAt(int col, int row) { return &M().mem[TextBase() + (uint32_t)(row * Cols() + col) * 2]; }

void DefaultDac(uint8_t mode, Palette& p) {
    p.fill(0);
    auto set = [&](int i, int r, int g, int b) {
        p[i * 3] = (uint8_t)r;
        p[i * 3 + 1] = (uint8_t)g;
        p[i * 3 + 2] = (uint8_t)b;
    };
    if (mode != 0x13) {
        // the 64 colours of the EGA (bits: secondary r g b, primary R G B), four times
        for (int i = 0; i < 256; ++i) {
            int c = i & 63;
            int r = ((c >> 2) & 1) * 42 + ((c >> 5) & 1) * 21;
            int g = ((c >> 1) & 1) * 42 + ((c >> 4) & 1) * 21;
            int b = (c & 1) * 42 + ((c >> 3) & 1) * 21;
            set(i, r, g, b);
        }
        return;
    }
    static const uint8_t cga[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                       {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                       {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                       {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    for (int i = 0; i < 16; ++i) set(i, cga[i][0], cga[i][1], cga[i][2]);
    static const uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 16; ++i) set(16 + i, grey[i], grey[i], grey[i]);
    // nine hue wheels of 24: three intensities, three saturations each
    static const uint8_t levels[9][5] = {{0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                         {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                         {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    int i = 32;
    for (const auto& l : levels) {
        // blue to magenta to red to yellow to green to cyan and back to blue
        for (int s = 0; s < 24; ++s) {
            int seg = s / 4, k = s % 4;
            int up = l[k], down = l[4 - k], lo = l[0], hi = l[4];
            int r, g, b;
            switch (seg) {
            case 0: r = up, g = lo, b = hi; break;
            case 1: r = hi, g = lo, b = down; break;
            case 2: r = hi, g = up, b = lo; break;
            case 3: r = down, g = hi, b = lo; break;
            case 4: r = lo, g = hi, b = up; break;
            default: r = lo, g = down, b = hi; break;
            }
            set(i++, r, g, b);
        }
    }
}

void ScrollText(bool up, int lines, uint8_t attr, int top, int left, int bottom, int right) {
    int cols = Cols();
    if (bottom > 24) bottom = 24;
    if (right > cols - 1) right = cols - 1;
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = height;
    int width = right - left + 1;
    for (int i = 0; i < height - lines; ++i) {
        int dst = up ? top + i : bottom - i;
        int src = up ? dst + lines : dst - lines;
        std::copy_n(CellAt(left, src), width * 2, CellAt(left, dst));
    }
    for (int i = 0; i < lines; ++i) {
        int row = up ? bottom - i : top + i;
        uint8_t* p = CellAt(left, row);
        for (int c = 0; c < width; ++c) {
            p[c * 2] = ' ';
            p[c * 2 + 1] = attr;
        }
    }
}

void SetMode(uint8_t al) {
    Machine& m = M();
    uint8_t mode = al & 0x7F;
    bool keep = (al & 0x80) != 0;
    if (!(IsText(mode) || mode == 0x13)) {
        Unmodelled("INT 10h AH=00h: video mode ", mode);
        return;
    }
    if (mode == 0x13 && !m.mode13) return;
    int cols = (mode <= 1 || mode == 0x13) ? 40 : 80;
    if (IsText(mode)) m.textMode = mode;
    B(0x49) = mode;
    SetBW(0x4A, (uint16_t)cols);
    SetBW(0x4C, mode == 0x13 ? 0xFA00 : (uint16_t)(cols == 40 ? 0x800 : 0x1000));
    SetBW(0x4E, 0);
    for (int i = 0; i < 16; ++i) B(0x50 + i) = 0;
    SetBW(0x60, mode == 7 ? 0x0B0C : 0x0607);
    B(0x62) = 0;
    SetBW(0x63, mode == 7 ? 0x3B4 : 0x3D4);
    B(0x84) = 24;
    SetBW(0x85, mode == 0x13 ? 8 : 16);
    if (!keep) {
        if (mode == 0x13) {
            std::fill_n(&m.mem[0xA0000], 0x10000, 0);
        } else {
            uint32_t base = mode == 7 ? 0xB0000 : 0xB8000;
            for (uint32_t i = 0; i < 0x8000; i += 2) {
                m.mem[base + i] = ' ';
                m.mem[base + i + 1] = 0x07;
            }
        }
    }
    DefaultDac(mode, m.dac);
}

// The BIOS's DAC functions go through the ports: they leave the address
// register past the last colour, in the direction they used.
void BiosDacPorts(uint16_t first, uint16_t count, bool reading) {
    Machine& m = M();
    m.dacAddress = (uint8_t)(first + count);
    m.dacComponent = 0;
    m.dacReading = reading;
}

// One red, green or blue through port 3C9h: the address moves on after blue.
uint8_t& DacComponent() {
    Machine& m = M();
    uint8_t& v = m.dac[m.dacAddress * 3 + m.dacComponent];
    if (++m.dacComponent == 3) {
        m.dacComponent = 0;
        ++m.dacAddress;
    }
    return v;
}

void LogDac(uint16_t first, uint16_t count) {
    Machine& m = M();
    m.dacLoads.push_back({m.ns / NsPerUs, first, count, m.dac});
}

void VideoInt(pc::Regs& r) {
    Machine& m = M();
    uint8_t mode = Mode();
    bool text = IsText(mode);
    auto needText = [&]() {
        if (text) return true;
        Unmodelled("INT 10h in mode 13h: AH=", r.ah);
        return false;
    };
    switch (r.ah) {
    case 0x00:
        SetMode(r.al);
        break;
    case 0x01:
        SetBW(0x60, r.cx);
        break;
    case 0x02:
        if (r.bh < 8) {
            B(0x50 + r.bh * 2) = r.dl;
            B(0x51 + r.bh * 2) = r.dh;
        }
        break;
    case 0x03:
        r.dl = B(0x50 + (r.bh & 7) * 2);
        r.dh = B(0x51 + (r.bh & 7) * 2);
        r.cx = BW(0x60);
        break;
    case 0x06:
    case 0x07:
        if (!needText()) return;
        ScrollText(r.ah == 0x06, r.al, r.bh, r.ch, r.cl, r.dh, r.dl);
        break;
    case 0x08: {
        if (!needText()) return;
        uint8_t* p = CellAt(B(0x50), B(0x51));
        r.al = p[0];
        r.ah = p[1];
        break;
    }
    case 0x09:
    case 0x0A: {
        if (!needText()) return;
        uint32_t at = TextBase() + (uint32_t)(B(0x51) * Cols() + B(0x50)) * 2;
        for (uint32_t i = 0; i < r.cx && at + i * 2 < TextBase() + 0x8000; ++i) {
            m.mem[at + i * 2] = r.al;
            if (r.ah == 0x09) m.mem[at + i * 2 + 1] = r.bl;
        }
        break;
    }
    case 0x0E:
        if (r.al != 7 && !needText()) return;
        Teletype(r.al);
        break;
    case 0x0F:
        r.al = mode;
        r.ah = (uint8_t)Cols();
        r.bh = 0;
        break;
    case 0x10:
        switch (r.al) {
        case 0x10:
            m.dac[(r.bx & 0xFF) * 3] = r.dh & 63;
            m.dac[(r.bx & 0xFF) * 3 + 1] = r.ch & 63;
            m.dac[(r.bx & 0xFF) * 3 + 2] = r.cl & 63;
            BiosDacPorts(r.bx, 1, false);
            LogDac(r.bx & 0xFF, 1);
            Advance(DacCostNs);
            break;
        case 0x12:
            if (r.es == 0) return Unmodelled("INT 10h with ES=0 (pass pc::Far(p).seg): AX=", 0x1012);
            for (uint32_t i = 0; i < r.cx; ++i)
                for (int c = 0; c < 3; ++c)
                    m.dac[((r.bx + i) & 0xFF) * 3 + c] = *Addr(r.es, r.dx + i * 3 + c) & 63;
            BiosDacPorts(r.bx, r.cx, false);
            LogDac(r.bx, r.cx);
            Advance(DacCostNs);
            break;
        case 0x15:
            r.dh = m.dac[(r.bx & 0xFF) * 3];
            r.ch = m.dac[(r.bx & 0xFF) * 3 + 1];
            r.cl = m.dac[(r.bx & 0xFF) * 3 + 2];
            BiosDacPorts(r.bx, 1, true);
            break;
        case 0x17:
            if (r.es == 0) return Unmodelled("INT 10h with ES=0 (pass pc::Far(p).seg): AX=", 0x1017);
            for (uint32_t i = 0; i < r.cx; ++i)
                for (int c = 0; c < 3; ++c) *Addr(r.es, r.dx + i * 3 + c) = m.dac[((r.bx + i) & 0xFF) * 3 + c];
            BiosDacPorts(r.bx, r.cx, true);
            Advance(DacCostNs);
            break;
        default:
            Unmodelled("INT 10h AH=10h: AL=", r.al);
        }
        break;
    case 0x1A:
        if (r.al != 0) return Unmodelled("INT 10h AH=1Ah: AL=", r.al);
        r.al = 0x1A;
        r.bx = 0x0008;  // VGA with a colour display
        break;
    default:
        Unmodelled("INT 10h AH=", r.ah);
    }
}

// ---- keyboard BIOS --------------------------------------------------------------------------

void KeyboardInt(pc::Regs& r) {
    Machine& m = M();
    switch (r.ah) {
    case 0x00:
    case 0x10:
        while (KbEmpty()) {
            if (m.scriptNext >= m.script.size()) {
                EndRun(End::BlockedOnKeyboard, "waiting for a key, and no more keys will come");
                return;
            }
            uint64_t at = m.script[m.scriptNext].atNs;
            uint64_t deadline = m.runStartNs + m.limitNs + 1;
            if (m.inRun && at > deadline) at = deadline;
            if (at > m.ns) Advance(at - m.ns);
            if (m.pending) return;
            Pump();
        }
        r.ax = KbPop();
        break;
    case 0x01:
    case 0x11:
        if (KbEmpty()) {
            r.flags |= pc::FlagZero;
            // A loop that only polls, with no key left to come, waits for ever.
            m.idlePolls = m.lastIdlePoll + 1 == m.calls ? m.idlePolls + 1 : 1;
            m.lastIdlePoll = m.calls;
            if (m.idlePolls >= IdlePollLimit && m.scriptNext >= m.script.size()) {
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
        r.al = B(0x17);
        break;
    case 0x12:
        r.al = B(0x17);
        r.ah = B(0x18);
        break;
    default:
        Unmodelled("INT 16h AH=", r.ah);
    }
}

// ---- the screen dump -------------------------------------------------------------------------

const char* const Cp437Low[32] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
                                  "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
const char* const Cp437High[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " "};

void AppendGlyph(std::string& s, uint8_t c) {
    if (c < 32)
        s += Cp437Low[c];
    else if (c == 127)
        s += "⌂";
    else if (c >= 128)
        s += Cp437High[c - 128];
    else
        s += (char)c;
}

}  // namespace

// ---- shared helpers --------------------------------------------------------------------------

uint8_t* Addr(uint16_t seg, uint32_t off) {
    Machine& m = M();
    if (seg >= FarSegFirst && seg <= FarSegLast) {
        unsigned slot = seg - FarSegFirst;
        if (const void* p = m.ptrOf[slot]) {
            m.usedAt[slot] = ++m.useStamp;
            return const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) + off;
        }
    }
    return &m.mem[((uint32_t)seg * 16 + off) & 0xFFFFF];
}

void ReadBytes(uint16_t seg, uint16_t off, void* out, size_t n) {
    auto* o = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i) o[i] = *Addr(seg, (uint32_t)(off + i));
}

void WriteBytes(uint16_t seg, uint16_t off, const void* in, size_t n) {
    auto* p = static_cast<const uint8_t*>(in);
    for (size_t i = 0; i < n; ++i) *Addr(seg, (uint32_t)(off + i)) = p[i];
}

uint16_t Word(uint32_t linear) {
    const auto& mem = M().mem;
    return (uint16_t)(mem[linear & 0xFFFFF] | mem[(linear + 1) & 0xFFFFF] << 8);
}

void SetWord(uint32_t linear, uint16_t v) {
    auto& mem = M().mem;
    mem[linear & 0xFFFFF] = (uint8_t)v;
    mem[(linear + 1) & 0xFFFFF] = (uint8_t)(v >> 8);
}

void EndRun(End e, const std::string& detail) {
    Machine& m = M();
    if (m.pending) return;
    m.pending = true;
    m.outcome = Outcome{};
    m.outcome.end = e;
    m.outcome.detail = detail;
    m.outcome.atUs = m.ns / NsPerUs;
    for (int h = 5; h < HandleCount; ++h)
        if (m.handles[h].dev != Dev::None) ++m.outcome.openHandles;
}

void Unmodelled(const char* what, unsigned value) {
    char buf[160];
    snprintf(buf, sizeof buf, "%s%02Xh is not modelled by the simulated PC", what, value);
    EndRun(End::Fault, buf);
}

void Advance(uint64_t ns) {
    Machine& m = M();
    if (ns == 0) return;
    m.ns += ns;
    m.callsWithoutProgress = 0;
    if (m.inRun && m.ns - m.runStartNs > m.limitNs) EndRun(End::Timeout, "the run's virtual time limit passed");
}

void Teletype(uint8_t ch) {
    Machine& m = M();
    int cols = Cols();
    int col = B(0x50), row = B(0x51);
    auto lineFeed = [&]() {
        if (row < 24) {
            ++row;
        } else {
            uint8_t attr = CellAt(col < cols ? col : cols - 1, row)[1];
            ScrollText(true, 1, attr, 0, 0, 24, cols - 1);
        }
    };
    switch (ch) {
    case 7:
        m.beeps.push_back(m.ns / NsPerUs);
        return;
    case 8:
        if (col > 0) --col;
        break;
    case 13:
        col = 0;
        break;
    case 10:
        lineFeed();
        break;
    default:
        CellAt(col, row)[0] = ch;
        if (++col >= cols) {
            col = 0;
            lineFeed();
        }
    }
    B(0x50) = (uint8_t)col;
    B(0x51) = (uint8_t)row;
}

pc::FarPtr DefaultVectorOf(uint8_t n) {
    if (n >= 0x20 && n <= 0x2F) return pc::FarPtr{(uint16_t)(0x2000 + n * 8), DosSeg};
    return pc::FarPtr{(uint16_t)(0x1000 + n * 8), 0xF000};
}

}  // namespace sim::detail

// ==== the machine seam ======================================================================

using namespace sim::detail;

namespace sim::detail {

// tvr_int24: notes the error's code (DI's low byte) and fails the call where
// DOS allows a fail, else ignores the error (the noted code still makes the
// console report the call as failed).
void StartupCriticalHandler(pc::Regs& r) {
    M().critNote = (uint8_t)r.di;
    r.al = (r.ah & CritFailAllowed) ? CritFail : CritIgnore;
}

const std::function<void(pc::Regs&)>* HandlerAt(pc::FarPtr at) {
    for (const auto& [where, handler] : M().handlers)
        if (sim::Same(where, at)) return &handler;
    return nullptr;
}

}  // namespace sim::detail

namespace pc {

void Int(uint8_t n, Regs& r) {
    Enter();
    Machine& m = M();
    if (!m.pending) {
        ++m.intCalls[n];
        switch (n) {
        case 0x10: VideoInt(r); break;
        case 0x16: KeyboardInt(r); break;
        case 0x21: DosInt(r); break;
        default: Unmodelled("INT ", n);
        }
    }
    Settle();
}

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

uint8_t Peek8(uint16_t seg, uint16_t off) {
    Enter();
    uint32_t lin = (uint32_t)seg * 16 + off;
    if (lin >= 0x46C && lin < 0x470) Advance(LatchCostNs), Pump();
    uint8_t v = *Addr(seg, off);
    Settle();
    return v;
}

uint16_t Peek16(uint16_t seg, uint16_t off) {
    Enter();
    uint32_t lin = (uint32_t)seg * 16 + off;
    if (lin + 1 >= 0x46C && lin < 0x470) Advance(LatchCostNs), Pump();
    uint16_t v = (uint16_t)(*Addr(seg, off) | *Addr(seg, (uint32_t)off + 1) << 8);
    Settle();
    return v;
}

void Poke8(uint16_t seg, uint16_t off, uint8_t value) {
    Enter();
    *Addr(seg, off) = value;
    Settle();
}

void Poke16(uint16_t seg, uint16_t off, uint16_t value) {
    Enter();
    *Addr(seg, off) = (uint8_t)value;
    *Addr(seg, (uint32_t)off + 1) = (uint8_t)(value >> 8);
    Settle();
}

FarPtr Far(const void* p) {
    if (!p) return FarPtr{0, 0};
    return FarPtr{0, FarSeg(p)};
}

FarPtr GetVector(uint8_t n) { return FarPtr{Word(n * 4u), Word(n * 4u + 2)}; }

void SetVector(uint8_t n, FarPtr h) {
    SetWord(n * 4u, h.off);
    SetWord(n * 4u + 2, h.seg);
}

void DisableInterrupts() { M().interruptsOn = false; }
void EnableInterrupts() { M().interruptsOn = true; }

void InstallStartupHandlers() {
    Machine& m = M();
    const uint8_t v[3] = {0x1B, 0x23, 0x24};
    for (int i = 0; i < 3; ++i) {
        m.savedVectors[i] = GetVector(v[i]);
        SetVector(v[i], sim::StartupHandler(v[i]));
    }
    m.startupInstalled = true;
}

void RestoreStartupHandlers() {
    Machine& m = M();
    if (!m.startupInstalled) return;
    const uint8_t v[3] = {0x1B, 0x23, 0x24};
    for (int i = 0; i < 3; ++i) SetVector(v[i], m.savedVectors[i]);
    m.startupInstalled = false;
}

bool TakeBreak() {
    Machine& m = M();
    bool b = m.breakNote;
    m.breakNote = false;
    return b;
}

int TakeCriticalError() {
    Machine& m = M();
    int c = m.critNote;
    m.critNote = -1;
    return c;
}

}  // namespace pc

// ==== test control =========================================================================

namespace sim {

void Reset() {
    Machine& m = M();
    m = Machine();
    for (int n = 0; n < 256; ++n) pc::SetVector((uint8_t)n, DefaultVectorOf((uint8_t)n));
    SetWord(0x413, 640);            // conventional memory, KB
    SetWord(0x41A, 0x1E);           // keyboard buffer head, tail, start, end
    SetWord(0x41C, 0x1E);
    SetWord(0x480, 0x1E);
    SetWord(0x482, 0x3E);
    SetWord(0x463, 0x3D4);
    SetMode(3);
    DosReset();
}

const char* EndName(End e) {
    switch (e) {
    case End::Exit: return "exit";
    case End::Resident: return "resident";
    case End::BlockedOnKeyboard: return "blocked on keyboard";
    case End::Timeout: return "timeout";
    case End::CriticalPrompt: return "critical error prompt";
    case End::Aborted: return "aborted";
    case End::Returned: return "returned";
    case End::Fault: return "fault";
    }
    return "?";
}

std::string Describe(const Outcome& o) {
    std::string s = EndName(o.end);
    if (o.end == End::Exit || o.end == End::Resident) s += " " + std::to_string(o.code);
    if (o.end == End::Resident) s += ", " + std::to_string(o.residentParagraphs) + " paragraphs";
    s += " at " + std::to_string(o.atUs) + " us";
    if (o.openHandles) s += ", " + std::to_string(o.openHandles) + " files open";
    if (!o.detail.empty()) s += ": " + o.detail;
    return s;
}

Outcome Run(void (*entry)()) {
    return RunWith([entry] { entry(); });
}

Outcome RunWith(const std::function<void()>& body) {
    Machine& m = M();
    m.pending = false;
    m.inRun = true;
    m.runStartNs = m.ns;
    m.callsWithoutProgress = 0;
    if (setjmp(m.jump) == 0) {
        body();
        EndRun(End::Returned, "the entry function returned");
    }
    M().inRun = false;
    M().pending = false;
    return M().outcome;
}

void SetTimeLimitUs(uint64_t us) { M().limitNs = us * NsPerUs; }

uint64_t NowUs() { return M().ns / NsPerUs; }

void AdvanceUs(uint64_t us) {
    Advance(us * NsPerUs);
    Pump();
}

// ---- keyboard ----

namespace {
void Script(uint16_t key, uint64_t atUs, bool isBreak) {
    Machine& m = M();
    uint64_t at = atUs == Now ? m.ns : atUs * NsPerUs;
    auto first = m.script.begin() + (ptrdiff_t)m.scriptNext;
    auto pos = std::upper_bound(first, m.script.end(), at,
                                [](uint64_t t, const KeyEvent& e) { return t < e.atNs; });
    m.script.insert(pos, KeyEvent{at, key, isBreak, false});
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
    Machine& m = M();
    int n = (int)(m.script.size() - m.scriptNext);
    uint16_t head = Word(0x41A), tail = Word(0x41C);
    uint16_t size = (uint16_t)(Word(0x482) - Word(0x480));
    if (size) n += ((tail - head + size) % size) / 2;
    return n;
}

void SetShiftFlags(uint8_t flags17, uint8_t flags18) {
    M().mem[0x417] = flags17;
    M().mem[0x418] = flags18;
}

namespace key {
uint16_t Alt(char letter) { return (uint16_t)(KeyFor((char)(letter | 0x20)) & 0xFF00); }
uint16_t Ctrl(char letter) {
    uint8_t c = (uint8_t)((letter | 0x20) - 'a' + 1);
    return (uint16_t)((KeyFor((char)(letter | 0x20)) & 0xFF00) | c);
}
}  // namespace key

// ---- screen ----

namespace {
// The text page tests read: the current mode's, or in mode 13h the last text mode's.
int PageCols() {
    uint8_t t = IsText(Mode()) ? Mode() : M().textMode;
    return t <= 1 ? 40 : 80;
}
const uint8_t* PageCell(int col, int row) {
    uint8_t t = IsText(Mode()) ? Mode() : M().textMode;
    uint32_t base = t == 7 ? 0xB0000 : 0xB8000;
    return &M().mem[base + (uint32_t)(row * PageCols() + col) * 2];
}
}  // namespace

Cell cell(int col, int row) {
    if (col < 1 || row < 1 || col > PageCols() || row > 25) return Cell{0, 0, 0, 0};
    const uint8_t* p = PageCell(col - 1, row - 1);
    return Cell{p[0], (uint8_t)(p[1] & 0x0F), (uint8_t)(p[1] >> 4), p[1]};
}

std::string rowText(int row) {
    std::string s;
    if (row < 1 || row > 25) return s;
    for (int c = 1; c <= PageCols(); ++c) s += (char)cell(c, row).ch;
    while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
    return s;
}

Pos cursor() { return Pos{B(0x50) + 1, B(0x51) + 1}; }
int Columns() { return Cols(); }
uint8_t VideoMode() { return Mode(); }

std::string ScreenDump() {
    int cols = PageCols();
    Pos c = cursor();
    std::string s = "mode " + std::to_string(Mode()) + ", cursor at column " + std::to_string(c.col) +
                    ", row " + std::to_string(c.row) + "\n";
    std::string rule = "   +" + std::string((size_t)cols, '-') + "+\n";
    s += rule;
    for (int row = 1; row <= 25; ++row) {
        char num[8];
        snprintf(num, sizeof num, "%2d |", row);
        s += num;
        for (int col = 1; col <= cols; ++col) AppendGlyph(s, cell(col, row).ch);
        s += "|\n";
    }
    s += rule;
    return s;
}

uint8_t Pixel(int x, int y) {
    if (x < 0 || y < 0 || x >= 320 || y >= 200) return 0;
    return M().mem[0xA0000 + (uint32_t)(y * 320 + x)];
}

uint8_t* Memory() { return M().mem.data(); }
void SetVideoMode(uint8_t mode) { SetMode(mode); }
void SetMode13Available(bool available) { M().mode13 = available; }

Palette Dac() { return M().dac; }
void SetDac(const Palette& p) {
    for (size_t i = 0; i < p.size(); ++i) M().dac[i] = p[i] & 63;
}
Palette DefaultPalette(uint8_t mode) {
    Palette p;
    DefaultDac(mode, p);
    return p;
}
const std::vector<DacLoad>& DacLoads() { return M().dacLoads; }

// ---- sound ----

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

// ---- memory and vectors ----

void PokeBytes(uint16_t seg, uint16_t off, const void* data, size_t n) { WriteBytes(seg, off, data, n); }

std::vector<uint8_t> PeekBytes(uint16_t seg, uint16_t off, size_t n) {
    std::vector<uint8_t> v(n);
    ReadBytes(seg, off, v.data(), n);
    return v;
}

const void* HostObject(uint16_t seg) {
    if (seg < FarSegFirst || seg > FarSegLast) return nullptr;
    return M().ptrOf[seg - FarSegFirst];
}

bool Same(pc::FarPtr a, pc::FarPtr b) { return a.off == b.off && a.seg == b.seg; }
pc::FarPtr Vector(uint8_t n) { return pc::GetVector(n); }
void SetVector(uint8_t n, pc::FarPtr handler) { pc::SetVector(n, handler); }
pc::FarPtr DefaultVector(uint8_t n) { return DefaultVectorOf(n); }

pc::FarPtr StartupHandler(uint8_t n) {
    switch (n) {
    case 0x1B: return pc::FarPtr{0x0010, StartupSeg};
    case 0x23: return pc::FarPtr{0x0020, StartupSeg};
    case 0x24: return pc::FarPtr{0x0030, StartupSeg};
    }
    return pc::FarPtr{0, 0};
}

bool InterruptsEnabled() { return M().interruptsOn; }

void SetHandler(pc::FarPtr at, std::function<void(pc::Regs&)> handler) {
    Machine& m = M();
    for (auto& h : m.handlers)
        if (Same(h.first, at)) {
            h.second = std::move(handler);
            return;
        }
    m.handlers.push_back({at, std::move(handler)});
}

}  // namespace sim
