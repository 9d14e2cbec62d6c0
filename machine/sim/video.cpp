// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated VGA and its BIOS: text and mode-13h memory, INT 10h, the
// DAC and its ports, the teletype DOS writes through, and the screen as the
// tests read it.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "machine/pc.h"
#include "machine/pc_layout.h"
#include "machine/sim/sim.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

namespace {

constexpr uint64_t DacCostNs = 5 * NsPerUs;

bool IsText(uint8_t mode) { return mode <= 3 || mode == 7; }

uint32_t TextBase() { return Mode() == 7 ? 0xB0000 : 0xB8000; }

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
        std::copy_n(TextCell(left, src), width * 2, TextCell(left, dst));
    }
    for (int i = 0; i < lines; ++i) {
        int row = up ? bottom - i : top + i;
        uint8_t* p = TextCell(left, row);
        for (int c = 0; c < width; ++c) {
            p[c * 2] = ' ';
            p[c * 2 + 1] = attr;
        }
    }
}

// The BIOS's DAC functions go through the ports: they leave the address
// register past the last colour, in the direction they used.
void BiosDacPorts(uint16_t first, uint16_t count, bool reading) {
    video.dacAddress = (uint8_t)(first + count);
    video.dacComponent = 0;
    video.dacReading = reading;
}

void LogDac(uint16_t first, uint16_t count) {
    video.dacLoads.push_back({run.ns / NsPerUs, first, count, video.dac});
}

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

VideoState video;

void ResetVideo() {
    // The DAC log's room is kept: a fresh one costs its page faults on every run.
    std::vector<DacLoad> dacLoads = std::move(video.dacLoads);
    dacLoads.clear();
    video = VideoState();
    video.dacLoads = std::move(dacLoads);
    SetBdaWord(BdaCrtcPort, 0x3D4);
    SetMode(3);
}

uint8_t Mode() { return BdaByte(BdaVideoMode); }

int Cols() { return BdaWord(BdaColumns) ? BdaWord(BdaColumns) : 80; }

uint8_t* TextCell(int col, int row) { return &memory.mem[TextBase() + (uint32_t)(row * Cols() + col) * 2]; }

void SetMode(uint8_t al) {
    uint8_t mode = al & 0x7F;
    bool keep = (al & 0x80) != 0;
    if (!(IsText(mode) || mode == 0x13)) {
        Unmodelled("INT 10h AH=00h: video mode ", mode);
        return;
    }
    if (mode == 0x13 && !video.mode13) return;
    int cols = (mode <= 1 || mode == 0x13) ? 40 : 80;
    if (IsText(mode)) video.textMode = mode;
    BdaByte(BdaVideoMode) = mode;
    SetBdaWord(BdaColumns, (uint16_t)cols);
    SetBdaWord(BdaPageSize, mode == 0x13 ? 0xFA00 : (uint16_t)(cols == 40 ? 0x800 : 0x1000));
    SetBdaWord(BdaPageStart, 0);
    for (int i = 0; i < 16; ++i) BdaByte(BdaCursors + i) = 0;
    SetBdaWord(BdaCursorShape, mode == 7 ? 0x0B0C : 0x0607);
    BdaByte(BdaActivePage) = 0;
    SetBdaWord(BdaCrtcPort, mode == 7 ? 0x3B4 : 0x3D4);
    BdaByte(BdaRows) = 24;
    SetBdaWord(BdaCharHeight, mode == 0x13 ? 8 : 16);
    if (!keep) {
        if (mode == 0x13) {
            memset(&memory.mem[0xA0000], 0, 0x10000);
        } else {
            uint8_t* cells = &memory.mem[mode == 7 ? 0xB0000 : 0xB8000];
            const uint8_t blank[2] = {' ', 0x07};
            memcpy(cells, blank, 2);
            for (uint32_t done = 2; done < 0x8000; done *= 2) memcpy(cells + done, cells, done);
        }
    }
    DefaultDac(mode, video.dac);
}

namespace {

// One red, green or blue through port 3C9h: the address moves on after blue.
uint8_t& DacComponent() {
    uint8_t& v = video.dac[video.dacAddress * 3 + video.dacComponent];
    if (++video.dacComponent == 3) {
        video.dacComponent = 0;
        ++video.dacAddress;
    }
    return v;
}

}  // namespace

uint8_t DacIn(uint16_t port) {
    switch (port) {
    case PortDacReadIndex: return video.dacReading ? 3 : 0;  // DAC state: 3 reading, 0 writing
    case PortDacWriteIndex: return video.dacAddress;
    default: return DacComponent();
    }
}

void DacOut(uint16_t port, uint8_t value) {
    if (port == PortDacData) {
        DacComponent() = value & 63;
        return;
    }
    video.dacAddress = value;
    video.dacComponent = 0;
    video.dacReading = port == PortDacReadIndex;
}

void VideoInt(pc::Regs& r) {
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
        SetBdaWord(BdaCursorShape, r.cx);
        break;
    case 0x02:
        if (r.bh < 8) {
            BdaByte(BdaCursors + r.bh * 2) = r.dl;
            BdaByte(BdaCursors + 1 + r.bh * 2) = r.dh;
        }
        break;
    case 0x03:
        r.dl = BdaByte(BdaCursors + (r.bh & 7) * 2);
        r.dh = BdaByte(BdaCursors + 1 + (r.bh & 7) * 2);
        r.cx = BdaWord(BdaCursorShape);
        break;
    case 0x06:
    case 0x07:
        if (!needText()) return;
        ScrollText(r.ah == 0x06, r.al, r.bh, r.ch, r.cl, r.dh, r.dl);
        break;
    case 0x08: {
        if (!needText()) return;
        uint8_t* p = TextCell(BdaByte(BdaCursors), BdaByte(BdaCursors + 1));
        r.al = p[0];
        r.ah = p[1];
        break;
    }
    case 0x09:
    case 0x0A: {
        if (!needText()) return;
        uint32_t at = TextBase() + (uint32_t)(BdaByte(BdaCursors + 1) * Cols() + BdaByte(BdaCursors)) * 2;
        for (uint32_t i = 0; i < r.cx && at + i * 2 < TextBase() + 0x8000; ++i) {
            memory.mem[at + i * 2] = r.al;
            if (r.ah == 0x09) memory.mem[at + i * 2 + 1] = r.bl;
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
            video.dac[(r.bx & 0xFF) * 3] = r.dh & 63;
            video.dac[(r.bx & 0xFF) * 3 + 1] = r.ch & 63;
            video.dac[(r.bx & 0xFF) * 3 + 2] = r.cl & 63;
            BiosDacPorts(r.bx, 1, false);
            LogDac(r.bx & 0xFF, 1);
            Advance(DacCostNs);
            break;
        case 0x12:
            if (r.es == 0) return Unmodelled("INT 10h with ES=0 (pass pc::Far(p).seg): AX=", 0x1012);
            if (r.cx <= 256) {  // a whole palette or less: the block read at once
                uint8_t block[256 * 3];
                uint32_t n = r.cx * 3u, at = (r.bx & 0xFFu) * 3u, first = std::min(n, 768 - at);
                ReadBytes(r.es, r.dx, block, n);
                for (uint32_t i = 0; i < n; ++i) block[i] &= 63;
                memcpy(&video.dac[at], block, first);  // past register 255 the load goes on at 0
                memcpy(&video.dac[0], block + first, n - first);
            } else {
                for (uint32_t i = 0; i < r.cx; ++i)
                    for (int c = 0; c < 3; ++c)
                        video.dac[((r.bx + i) & 0xFF) * 3 + c] = *Addr(r.es, r.dx + i * 3 + c) & 63;
            }
            BiosDacPorts(r.bx, r.cx, false);
            LogDac(r.bx, r.cx);
            Advance(DacCostNs);
            break;
        case 0x15:
            r.dh = video.dac[(r.bx & 0xFF) * 3];
            r.ch = video.dac[(r.bx & 0xFF) * 3 + 1];
            r.cl = video.dac[(r.bx & 0xFF) * 3 + 2];
            BiosDacPorts(r.bx, 1, true);
            break;
        case 0x17:
            if (r.es == 0) return Unmodelled("INT 10h with ES=0 (pass pc::Far(p).seg): AX=", 0x1017);
            for (uint32_t i = 0; i < r.cx; ++i)
                for (int c = 0; c < 3; ++c) *Addr(r.es, r.dx + i * 3 + c) = video.dac[((r.bx + i) & 0xFF) * 3 + c];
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

void Teletype(uint8_t ch) {
    int cols = Cols();
    int col = BdaByte(BdaCursors), row = BdaByte(BdaCursors + 1);
    auto lineFeed = [&]() {
        if (row < 24) {
            ++row;
        } else {
            uint8_t attr = TextCell(col < cols ? col : cols - 1, row)[1];
            ScrollText(true, 1, attr, 0, 0, 24, cols - 1);
        }
    };
    switch (ch) {
    case 7:
        video.beeps.push_back(run.ns / NsPerUs);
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
        TextCell(col, row)[0] = ch;
        if (++col >= cols) {
            col = 0;
            lineFeed();
        }
    }
    BdaByte(BdaCursors) = (uint8_t)col;
    BdaByte(BdaCursors + 1) = (uint8_t)row;
}

}  // namespace sim::detail

using namespace sim::detail;

namespace sim {

namespace {
// The text page tests read: the current mode's, or in mode 13h the last text mode's.
int PageCols() {
    uint8_t t = IsText(Mode()) ? Mode() : video.textMode;
    return t <= 1 ? 40 : 80;
}
const uint8_t* PageCell(int col, int row) {
    uint8_t t = IsText(Mode()) ? Mode() : video.textMode;
    uint32_t base = t == 7 ? 0xB0000 : 0xB8000;
    return &memory.mem[base + (uint32_t)(row * PageCols() + col) * 2];
}
}  // namespace

Cell ScreenCell(int col, int row) {
    if (col < 1 || row < 1 || col > PageCols() || row > 25) return Cell{0, 0, 0, 0};
    const uint8_t* p = PageCell(col - 1, row - 1);
    return Cell{p[0], (uint8_t)(p[1] & 0x0F), (uint8_t)(p[1] >> 4), p[1]};
}

std::string RowText(int row) {
    std::string s;
    if (row < 1 || row > 25) return s;
    for (int c = 1; c <= PageCols(); ++c) s += (char)ScreenCell(c, row).ch;
    while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
    return s;
}

Pos Cursor() { return Pos{BdaByte(BdaCursors) + 1, BdaByte(BdaCursors + 1) + 1}; }
int Columns() { return Cols(); }
uint8_t VideoMode() { return Mode(); }

std::string ScreenDump() {
    int cols = PageCols();
    Pos c = Cursor();
    std::string s = "mode " + std::to_string(Mode()) + ", cursor at column " + std::to_string(c.col) +
                    ", row " + std::to_string(c.row) + "\n";
    std::string rule = "   +" + std::string((size_t)cols, '-') + "+\n";
    s += rule;
    for (int row = 1; row <= 25; ++row) {
        char num[8];
        snprintf(num, sizeof num, "%2d |", row);
        s += num;
        for (int col = 1; col <= cols; ++col) AppendGlyph(s, ScreenCell(col, row).ch);
        s += "|\n";
    }
    s += rule;
    return s;
}

uint8_t Pixel(int x, int y) {
    if (x < 0 || y < 0 || x >= 320 || y >= 200) return 0;
    return memory.mem[0xA0000 + (uint32_t)(y * 320 + x)];
}

uint8_t* Memory() { return memory.mem.data(); }
void SetVideoMode(uint8_t mode) { SetMode(mode); }
void SetMode13Available(bool available) { video.mode13 = available; }

Palette Dac() { return video.dac; }
void SetDac(const Palette& p) {
    for (size_t i = 0; i < p.size(); ++i) video.dac[i] = p[i] & 63;
}
Palette DefaultPalette(uint8_t mode) {
    Palette p;
    DefaultDac(mode, p);
    return p;
}
const std::vector<DacLoad>& DacLoads() { return video.dacLoads; }

const std::vector<uint64_t>& Beeps() { return video.beeps; }

}  // namespace sim
