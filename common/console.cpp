// Console and PC services over the machine seam.
#include "common/console.h"

#include "machine/pc.h"

using pc::Regs;

// ---- strings ------------------------------------------------------------------

int TextLength(const char* s) {
    int n = 0;
    while (s[n] && n < MaxText) ++n;
    return n;
}

void CopyText(char* dst, const char* src, int max) {
    int i = 0;
    for (; i < max && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
}

void AppendText(char* dst, const char* src, int max) {
    int n = TextLength(dst);
    for (int i = 0; src[i] && n < max; ++i) dst[n++] = src[i];
    dst[n] = 0;
}

bool SameText(const char* a, const char* b) {
    int i = 0;
    for (; a[i] && a[i] == b[i]; ++i) {
    }
    return a[i] == b[i];
}

// ---- console state --------------------------------------------------------------

namespace {

constexpr uint16_t BiosDataSeg = 0x40;
constexpr uint16_t BdaColumns = 0x4A;   // 40:4A screen columns
constexpr uint16_t BdaTicks = 0x6C;     // 40:6C timer ticks since midnight
constexpr uint8_t ScreenRows = 25;

constexpr uint16_t PortPitData0 = 0x40;
constexpr uint16_t PortPitData2 = 0x42;
constexpr uint16_t PortPitMode = 0x43;
constexpr uint16_t PortSpeaker = 0x61;
constexpr uint8_t PitLatch0 = 0x00;
constexpr uint8_t PitChannel2SquareWave = 0xB6;
constexpr uint8_t SpeakerGateBits = 0x03;  // timer 2 gate and speaker data

struct Console {
    uint8_t left, top, right, bottom;  // window, 0-based screen cells, inclusive
    uint8_t attr;
    uint8_t startAttr;
    uint8_t pendingScan;
    uint8_t pitStep;        // count units per input clock of timer channel 0
    uint8_t breakState;     // DOS break flag found at start
    uint16_t ioStatus;
};

Console con;

uint8_t Columns() {
    uint16_t c = pc::Peek16(BiosDataSeg, BdaColumns);
    return (c >= 40 && c <= 132) ? (uint8_t)c : 80;
}

uint16_t TextSegment() { return GetVideoMode() == 7 ? 0xB000 : 0xB800; }

void GetCursor(uint8_t& x, uint8_t& y) {
    Regs r;
    pc::InitRegs(r);
    r.ah = 0x03;  // INT 10h AH=03h: cursor position of page 0
    pc::Int(0x10, r);
    x = r.dl;
    y = r.dh;
}

void SetCursor(uint8_t x, uint8_t y) {
    Regs r;
    pc::InitRegs(r);
    r.ah = 0x02;  // INT 10h AH=02h: set cursor position, page 0
    r.dl = x;
    r.dh = y;
    pc::Int(0x10, r);
}

void ScrollUp(uint8_t lines) {
    Regs r;
    pc::InitRegs(r);
    r.ah = 0x06;  // INT 10h AH=06h: scroll window up (AL = 0 clears it)
    r.al = lines;
    r.bh = con.attr;
    r.cl = con.left;
    r.ch = con.top;
    r.dl = con.right;
    r.dh = con.bottom;
    pc::Int(0x10, r);
}

void BiosBeep() {
    Regs r;
    pc::InitRegs(r);
    r.ax = 0x0E07;  // INT 10h AH=0Eh: teletype the bell
    pc::Int(0x10, r);
}

// One character at (x, y) with the console's rules; the caller owns the cursor.
void PutChar(char ch, uint8_t& x, uint8_t& y, uint16_t seg, uint8_t cols) {
    switch ((uint8_t)ch) {
    case 7:
        BiosBeep();
        return;
    case 8:
        if (x > con.left) --x;
        return;
    case 13:
        x = con.left;
        return;
    case 10:
        break;
    default:
        pc::Poke16(seg, (uint16_t)((y * cols + x) * 2), (uint16_t)((uint8_t)ch | (con.attr << 8)));
        if (++x <= con.right) return;
        x = con.left;
        break;
    }
    if (y < con.bottom) {
        ++y;
    } else {
        ScrollUp(1);
    }
}

void Output(const char* s, int n);

void CheckBreak() {
    if (!pc::TakeBreak()) return;
    // Ctrl+Break: empty the keyboard buffer, say so, end with 255.
    for (;;) {
        Regs r;
        pc::InitRegs(r);
        r.ah = 0x01;
        pc::Int(0x16, r);
        if (r.flags & pc::FlagZero) break;
        pc::InitRegs(r);
        r.ah = 0x00;
        pc::Int(0x16, r);
    }
    Output("^C\r\n", 4);
    ExitProgram(255);
}

void Output(const char* s, int n) {
    uint8_t x, y;
    GetCursor(x, y);
    uint16_t seg = TextSegment();
    uint8_t cols = Columns();
    for (int i = 0; i < n; ++i) PutChar(s[i], x, y, seg, cols);
    SetCursor(x, y);
}

// Timer channel 0, latched: the BIOS runs it in mode 3, counting down by 2.
uint16_t ReadPit0() {
    pc::DisableInterrupts();
    pc::Out8(PortPitMode, PitLatch0);
    uint8_t lo = pc::In8(PortPitData0);
    uint8_t hi = pc::In8(PortPitData0);
    pc::EnableInterrupts();
    return (uint16_t)(lo | (hi << 8));
}

void CalibrateDelay() {
    // Mode 3 with the BIOS's even reload only ever shows even counts; a timer
    // in mode 2 counts every clock and shows odd ones too.
    con.pitStep = 2;
    for (int i = 0; i < 64; ++i)
        if (ReadPit0() & 1) con.pitStep = 1;
}

bool DosCall(Regs& r) {
    pc::TakeCriticalError();
    pc::Int(0x21, r);
    int critical = pc::TakeCriticalError();
    if (!(r.flags & pc::FlagCarry)) return true;
    con.ioStatus = critical >= 0 ? (uint16_t)(IoCritical + critical) : r.ax;
    return false;
}

void SetDosBreak(uint8_t state) {
    Regs r;
    pc::InitRegs(r);
    r.ax = 0x3301;  // INT 21h AX=3301h: set the break flag
    r.dl = state;
    pc::Int(0x21, r);
}

void ConsoleStartup() {
    pc::InstallStartupHandlers();
    // Ctrl+C is an ordinary key for these programs: DOS must not act on it.
    Regs r;
    pc::InitRegs(r);
    r.ax = 0x3300;  // INT 21h AX=3300h: get the break flag
    pc::Int(0x21, r);
    con.breakState = r.dl;
    SetDosBreak(0);

    uint8_t mode = GetVideoMode();
    if (!(mode <= 3 || mode == 7)) SetVideoMode(3);
    con.left = 0;
    con.top = 0;
    con.right = (uint8_t)(Columns() - 1);
    con.bottom = ScreenRows - 1;
    pc::InitRegs(r);
    r.ah = 0x08;  // INT 10h AH=08h: character and attribute at the cursor
    r.bh = 0;
    pc::Int(0x10, r);
    con.startAttr = r.ah & 0x7F;
    con.attr = con.startAttr;
    con.pendingScan = 0;
    con.ioStatus = 0;
    CalibrateDelay();
}

}  // namespace

// ---- program start and end --------------------------------------------------------

void RunProgram(void (*main)()) {
    ConsoleStartup();
    main();
    ExitProgram(0);
}

void UndoConsoleStartup() {
    SpeakerOff();
    SetDosBreak(con.breakState);
    pc::RestoreStartupHandlers();
}

void ExitProgram(uint8_t code) {
    UndoConsoleStartup();
    Regs r;
    pc::InitRegs(r);
    r.ah = 0x4C;  // INT 21h AH=4Ch: end the process
    r.al = code;
    pc::Int(0x21, r);
    for (;;) {
    }
}

// ---- console and keyboard ---------------------------------------------------------

void SetForeground(uint8_t c) { con.attr = (uint8_t)((con.attr & 0xF0) | (c & 0x0F)); }
void SetBackground(uint8_t c) { con.attr = (uint8_t)((con.attr & 0x0F) | ((c & 0x07) << 4)); }
uint8_t TextAttr() { return con.attr; }

void MoveCursor(uint8_t col, uint8_t row) {
    if (col < 1 || row < 1) return;
    int x = con.left + col - 1;
    int y = con.top + row - 1;
    if (x > con.right || y > con.bottom) return;
    SetCursor((uint8_t)x, (uint8_t)y);
}

uint8_t CursorCol() {
    uint8_t x, y;
    GetCursor(x, y);
    return (uint8_t)(x - con.left + 1);
}

uint8_t CursorRow() {
    uint8_t x, y;
    GetCursor(x, y);
    return (uint8_t)(y - con.top + 1);
}

void SetWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
    if (left < 1 || top < 1 || left > right || top > bottom) return;
    if (right > Columns() || bottom > ScreenRows) return;
    con.left = (uint8_t)(left - 1);
    con.top = (uint8_t)(top - 1);
    con.right = (uint8_t)(right - 1);
    con.bottom = (uint8_t)(bottom - 1);
    SetCursor(con.left, con.top);
}

void ClearWindow() {
    CheckBreak();
    ScrollUp(0);
    SetCursor(con.left, con.top);
}

void WriteText(const char* s) {
    CheckBreak();
    Output(s, TextLength(s));
}

void WriteChar(char ch) {
    CheckBreak();
    Output(&ch, 1);
}

void WriteNumber(int32_t n) {
    char buf[12];
    int i = 11;
    buf[i] = 0;
    uint32_t u = n < 0 ? 0u - (uint32_t)n : (uint32_t)n;
    do {
        buf[--i] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (n < 0) buf[--i] = '-';
    WriteText(buf + i);
}

void NewLine() {
    CheckBreak();
    Output("\r\n", 2);
}

void ReadLine(char* out, int max) {
    constexpr int MaxLine = 126;
    char line[MaxLine + 1];
    int n = 0;
    for (;;) {
        uint8_t k = GetKey();
        if (k == 0) {
            GetKey();  // the scan code of an extended key: ignored
        } else if (k == 13) {
            break;
        } else if (k == 8) {
            if (n > 0) {
                --n;
                Output("\b \b", 3);
            }
        } else if (k == 27) {
            while (n > 0) {
                --n;
                Output("\b \b", 3);
            }
        } else if (k >= 32 && n < MaxLine) {
            line[n++] = (char)k;
            char ch = (char)k;
            Output(&ch, 1);
        }
    }
    NewLine();
    line[n] = 0;
    if (max < 0) max = 0;
    if (max > MaxText) max = MaxText;
    CopyText(out, line, max);
}

uint8_t GetKey() {
    CheckBreak();
    if (con.pendingScan) {
        uint8_t s = con.pendingScan;
        con.pendingScan = 0;
        return s;
    }
    Regs r;
    pc::InitRegs(r);
    r.ah = 0x00;  // INT 16h AH=00h: wait for a keystroke
    pc::Int(0x16, r);
    CheckBreak();  // Ctrl+Break leaves 0000h in the buffer
    if (r.al == 0) con.pendingScan = r.ah;
    return r.al;
}

bool KeyWaiting() {
    if (con.pendingScan) return true;
    Regs r;
    pc::InitRegs(r);
    r.ah = 0x01;  // INT 16h AH=01h: is a keystroke waiting?
    pc::Int(0x16, r);
    return !(r.flags & pc::FlagZero);
}

void SetTextMode80() {
    SetVideoMode(3);
    con.left = 0;
    con.top = 0;
    con.right = (uint8_t)(Columns() - 1);
    con.bottom = ScreenRows - 1;
    con.attr = con.startAttr;
}

// ---- video BIOS ------------------------------------------------------------------

uint8_t GetVideoMode() {
    Regs r;
    pc::InitRegs(r);
    r.ah = 0x0F;  // INT 10h AH=0Fh: current video mode
    pc::Int(0x10, r);
    return r.al & 0x7F;
}

void SetVideoMode(uint8_t mode) {
    Regs r;
    pc::InitRegs(r);
    r.ah = 0x00;  // INT 10h AH=00h: set video mode
    r.al = mode;
    pc::Int(0x10, r);
}

void ReadDacBlock(uint16_t first, uint16_t count, uint8_t* buffer) {
    Regs r;
    pc::InitRegs(r);
    pc::FarPtr p = pc::Far(buffer);
    r.ax = 0x1017;  // INT 10h AX=1017h: read a block of DAC registers
    r.bx = first;
    r.cx = count;
    r.es = p.seg;
    r.dx = p.off;
    pc::Int(0x10, r);
}

void WriteDacBlock(uint16_t first, uint16_t count, const uint8_t* buffer) {
    Regs r;
    pc::InitRegs(r);
    pc::FarPtr p = pc::Far(buffer);
    r.ax = 0x1012;  // INT 10h AX=1012h: load a block of DAC registers
    r.bx = first;
    r.cx = count;
    r.es = p.seg;
    r.dx = p.off;
    pc::Int(0x10, r);
}

// ---- speaker and delay ------------------------------------------------------------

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
        elapsed += (uint16_t)(prev - now) / con.pitStep;
        prev = now;
        if ((uint16_t)(pc::Peek16(BiosDataSeg, BdaTicks) - tickStart) > tickLimit) break;
    }
}

// ---- files and DOS -------------------------------------------------------------------

void AssignFile(FileVar& f, const char* name) {
    CopyText(f.name, name, MaxFileName);
    f.open = false;
    f.handle = 0;
    f.recordSize = 1;
}

static void OpenWith(FileVar& f, const char* name, uint8_t ah, uint8_t al, uint16_t cx) {
    AssignFile(f, name);
    Regs r;
    pc::InitRegs(r);
    pc::FarPtr p = pc::Far(f.name);
    r.ah = ah;
    r.al = al;
    r.cx = cx;
    r.ds = p.seg;
    r.dx = p.off;
    if (!DosCall(r)) return;
    f.handle = r.ax;
    f.open = true;
}

void OpenFile(FileVar& f, const char* name, uint8_t mode) {
    OpenWith(f, name, 0x3D, mode, 0);  // INT 21h AH=3Dh: open
}

void CreateFile(FileVar& f, const char* name) {
    OpenWith(f, name, 0x3C, 0, 0);  // INT 21h AH=3Ch: create or truncate
}

void CreateNewFile(FileVar& f, const char* name) {
    OpenWith(f, name, 0x5B, 0, 0);  // INT 21h AH=5Bh: create new
}

static uint16_t Transfer(FileVar& f, uint8_t ah, uint16_t seg, uint16_t off, uint16_t n,
                         uint16_t* count, uint16_t shortStatus) {
    if (count) *count = 0;
    if (!f.open) {
        con.ioStatus = IoNotOpen;
        return 0;
    }
    if (n == 0) return 0;  // a zero-length write would truncate the file
    Regs r;
    pc::InitRegs(r);
    r.ah = ah;
    r.bx = f.handle;
    r.cx = n;
    r.ds = seg;
    r.dx = off;
    if (!DosCall(r)) return 0;
    if (count) {
        *count = r.ax;
    } else if (r.ax < n) {
        con.ioStatus = shortStatus;
    }
    return r.ax;
}

uint16_t ReadBlock(FileVar& f, void* buffer, uint16_t n, uint16_t* count) {
    pc::FarPtr p = pc::Far(buffer);
    return Transfer(f, 0x3F, p.seg, p.off, n, count, IoShortRead);  // INT 21h AH=3Fh
}

uint16_t WriteBlock(FileVar& f, const void* buffer, uint16_t n, uint16_t* count) {
    pc::FarPtr p = pc::Far(buffer);
    return Transfer(f, 0x40, p.seg, p.off, n, count, IoShortWrite);  // INT 21h AH=40h
}

uint16_t ReadBlockFar(FileVar& f, uint16_t seg, uint16_t off, uint16_t n, uint16_t* count) {
    return Transfer(f, 0x3F, seg, off, n, count, IoShortRead);
}

uint16_t WriteBlockFar(FileVar& f, uint16_t seg, uint16_t off, uint16_t n, uint16_t* count) {
    return Transfer(f, 0x40, seg, off, n, count, IoShortWrite);
}

static bool Seek(FileVar& f, uint8_t how, int32_t pos, int32_t& result) {
    Regs r;
    pc::InitRegs(r);
    r.ah = 0x42;  // INT 21h AH=42h: move the file position
    r.al = how;
    r.bx = f.handle;
    r.cx = (uint16_t)((uint32_t)pos >> 16);
    r.dx = (uint16_t)pos;
    if (!DosCall(r)) return false;
    result = (int32_t)(((uint32_t)r.dx << 16) | r.ax);
    return true;
}

int32_t FileSize(FileVar& f) {
    if (!f.open) {
        con.ioStatus = IoNotOpen;
        return 0;
    }
    int32_t here, size, ignored;
    if (!Seek(f, 1, 0, here)) return 0;
    if (!Seek(f, 2, 0, size)) return 0;
    Seek(f, 0, here, ignored);
    return size;
}

void SeekFile(FileVar& f, int32_t pos) {
    if (!f.open) {
        con.ioStatus = IoNotOpen;
        return;
    }
    int32_t ignored;
    Seek(f, 0, pos, ignored);
}

void CloseFile(FileVar& f) {
    if (!f.open) {
        con.ioStatus = IoNotOpen;
        return;
    }
    f.open = false;
    if (f.handle <= 4) return;  // the standard handles stay open
    Regs r;
    pc::InitRegs(r);
    r.ah = 0x3E;  // INT 21h AH=3Eh: close
    r.bx = f.handle;
    DosCall(r);
}

void DeleteFile(FileVar& f) {
    Regs r;
    pc::InitRegs(r);
    pc::FarPtr p = pc::Far(f.name);
    r.ah = 0x41;  // INT 21h AH=41h: delete
    r.ds = p.seg;
    r.dx = p.off;
    DosCall(r);
}

uint16_t IoStatus() {
    uint16_t s = con.ioStatus;
    con.ioStatus = 0;
    return s;
}

int32_t DiskFreeBytes() {
    Regs r;
    pc::InitRegs(r);
    r.ah = 0x36;  // INT 21h AH=36h: free space of the current drive
    r.dl = 0;
    pc::Int(0x21, r);
    if (r.ax == 0xFFFF) return -1;
    // Large drives can pass 2^31 bytes: saturate rather than wrap negative.
    constexpr uint32_t Max = 0x7FFFFFFF;
    uint32_t bytes = (uint32_t)r.ax * r.cx;  // both at most 65535: fits
    if (r.bx != 0 && bytes > Max / r.bx) return (int32_t)Max;
    return (int32_t)(bytes * r.bx);
}

uint16_t DosVersion() {
    Regs r;
    pc::InitRegs(r);
    r.ax = 0x3000;  // INT 21h AH=30h: DOS version
    pc::Int(0x21, r);
    return (uint16_t)(r.al << 8 | r.ah);
}

uint16_t OwnPsp() {
    Regs r;
    pc::InitRegs(r);
    r.ah = 0x62;  // INT 21h AH=62h: current PSP
    pc::Int(0x21, r);
    return r.bx;
}

namespace {
constexpr uint16_t PspEnvironment = 0x2C;  // PSP:2C environment segment
constexpr uint16_t EnvLimit = 32768;       // no environment block is larger
}

void GetEnvVar(const char* name, char* out) {
    char key[32];
    int n = 0;
    for (; name[n] && n < 31; ++n) {
        char c = name[n];
        key[n] = (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
    }
    key[n] = 0;
    out[0] = 0;
    uint16_t env = pc::Peek16(OwnPsp(), PspEnvironment);
    uint16_t off = 0;
    while (off < EnvLimit && pc::Peek8(env, off) != 0) {
        int i = 0;
        while (i < n && pc::Peek8(env, (uint16_t)(off + i)) == (uint8_t)key[i]) ++i;
        if (i == n && pc::Peek8(env, (uint16_t)(off + n)) == '=') {
            uint16_t v = (uint16_t)(off + n + 1);
            int len = 0;
            while (len < MaxText && v < EnvLimit) {
                uint8_t c = pc::Peek8(env, v++);
                if (!c) break;
                out[len++] = (char)c;
            }
            out[len] = 0;
            return;
        }
        while (off < EnvLimit && pc::Peek8(env, off) != 0) ++off;
        ++off;
    }
}

static bool IsPlainFile(const char* name) {
    Regs r;
    pc::InitRegs(r);
    pc::FarPtr p = pc::Far(name);
    r.ax = 0x4300;  // INT 21h AX=4300h: get attributes
    r.ds = p.seg;
    r.dx = p.off;
    pc::TakeCriticalError();
    pc::Int(0x21, r);
    pc::TakeCriticalError();
    if (r.flags & pc::FlagCarry) return false;
    return (r.cx & 0x18) == 0;  // neither a directory nor a volume label
}

void SearchPath(const char* name, const char* list, char* out) {
    out[0] = 0;
    if (IsPlainFile(name)) {
        CopyText(out, name, MaxFileName);
        return;
    }
    int nameLen = TextLength(name);
    int i = 0;
    while (list[i]) {
        char candidate[MaxText + 1];
        int n = 0;
        while (list[i] && list[i] != ';') {
            if (n < MaxText) candidate[n++] = list[i];
            ++i;
        }
        if (list[i] == ';') ++i;
        if (n == 0) continue;  // an empty entry names no directory
        if (candidate[n - 1] != '\\' && candidate[n - 1] != ':' && n < MaxText) candidate[n++] = '\\';
        candidate[n] = 0;
        if (n + nameLen > MaxFileName) continue;  // would not fit a file name
        AppendText(candidate, name, MaxText);
        if (IsPlainFile(candidate)) {
            CopyText(out, candidate, MaxFileName);
            return;
        }
    }
}

void SplitPath(const char* path, PathParts& parts) {
    int len = TextLength(path);
    int nameStart = 0;
    for (int i = 0; i < len; ++i)
        if (path[i] == '\\' || path[i] == ':') nameStart = i + 1;
    int dot = nameStart;
    while (dot < len && path[dot] != '.') ++dot;
    int i, n;
    for (i = 0, n = 0; i < nameStart && n < 67; ++i) parts.dir[n++] = path[i];
    parts.dir[n] = 0;
    for (i = nameStart, n = 0; i < dot && n < 8; ++i) parts.name[n++] = path[i];
    parts.name[n] = 0;
    for (i = dot, n = 0; i < len && n < 4; ++i) parts.ext[n++] = path[i];
    parts.ext[n] = 0;
}

void OwnProgramPath(char* out) {
    out[0] = 0;
    if ((DosVersion() >> 8) < 3) return;
    uint16_t env = pc::Peek16(OwnPsp(), PspEnvironment);
    // The variables end with an empty one; then a word count, then the path.
    uint16_t off = 0;
    if (pc::Peek8(env, 0) != 0) {
        while (off < EnvLimit && !(pc::Peek8(env, off) == 0 && pc::Peek8(env, (uint16_t)(off + 1)) == 0)) ++off;
        if (off >= EnvLimit) return;
        ++off;
    }
    off = (uint16_t)(off + 3);
    int n = 0;
    while (n < MaxText && off < EnvLimit) {
        uint8_t c = pc::Peek8(env, off++);
        if (!c) break;
        out[n++] = (char)c;
    }
    out[n] = 0;
}

bool TrueName(const char* path, char* out) {
    Regs r;
    pc::InitRegs(r);
    pc::FarPtr in = pc::Far(path);
    pc::FarPtr o = pc::Far(out);
    r.ah = 0x60;  // INT 21h AH=60h: canonical name
    r.ds = in.seg;
    r.si = in.off;
    r.es = o.seg;
    r.di = o.off;
    out[0] = 0;
    pc::TakeCriticalError();
    pc::Int(0x21, r);
    pc::TakeCriticalError();
    if (r.flags & pc::FlagCarry) {
        out[0] = 0;
        return false;
    }
    out[127] = 0;
    return true;
}
