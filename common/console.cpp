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
    for (; max > 0 && *src; --max) *dst++ = *src++;
    *dst = 0;
}

void AppendText(char* dst, const char* src, int max) {
    int n = TextLength(dst);
    CopyText(dst + n, src, max - n);
}

bool SameText(const char* a, const char* b) {
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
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
    uint8_t x, y;           // the cursor while output runs
    uint8_t attr;
    uint8_t startAttr;
    uint8_t pendingScan;
    uint8_t pitShift;       // count units per input clock of timer channel 0, as a shift
    uint8_t breakState;     // DOS break flag found at start
    uint16_t ioStatus;
};

Console con;

// The one register set of the console's BIOS and DOS calls.  Programs run one
// call at a time, so the calls share it; small absolute addresses keep each
// call short in the 16-bit build.  Interrupt code never uses the console but
// TVR_CAP's pop-up, which can only come once its installer is hooking
// vectors and no longer calls the console (capture/popup.cpp has sets of
// its own for that stretch).
Regs regs;

// A cleared set (carry preset, as pc::InitRegs) with AX, BX and CX.
__attribute__((noinline)) void Prepare(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
    pc::InitRegs(regs);
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
}

// A service: its interrupt number beside the AX it is called with.
constexpr uint32_t Svc(uint8_t n, uint16_t ax) { return (uint32_t)n << 16 | ax; }

// Calls service svc with DX, BX and CX and everything else cleared; returns
// AX, and the set holds all that the call returned.
uint16_t CallWith(uint32_t svc, uint16_t dx, uint16_t bx = 0, uint16_t cx = 0) {
    Prepare((uint16_t)svc, bx, cx);
    regs.dx = dx;
    pc::Int((uint8_t)(svc >> 16), regs);
    return regs.ax;
}

// The same with AX alone.
__attribute__((noinline)) uint16_t Call(uint32_t svc) { return CallWith(svc, 0); }

bool KeyBufferEmpty() {
    Call(Svc(0x16, 0x0100));  // INT 16h AH=01h: is a keystroke waiting?
    return regs.flags & pc::FlagZero;
}

uint8_t Columns() {
    uint16_t c = pc::Peek16(BiosDataSeg, BdaColumns);
    return (c >= 40 && c <= 132) ? (uint8_t)c : 80;
}

void FullWindow() {
    con.left = 0;
    con.top = 0;
    con.right = (uint8_t)(Columns() - 1);
    con.bottom = ScreenRows - 1;
}

// The cursor of page 0 into con.x, con.y.
void GetCursor() {
    Call(Svc(0x10, 0x0300));  // INT 10h AH=03h: cursor position of page 0
    con.x = regs.dl;
    con.y = regs.dh;
}

void SetCursor(uint8_t x, uint8_t y) {
    CallWith(Svc(0x10, 0x0200), (uint16_t)(y << 8 | x));  // INT 10h AH=02h: set cursor position, page 0
}

void ScrollUp(uint8_t lines) {
    // INT 10h AH=06h: scroll window up (AL = 0 clears it)
    CallWith(Svc(0x10, (uint16_t)(0x0600 | lines)), (uint16_t)(con.bottom << 8 | con.right),
             (uint16_t)(con.attr << 8), (uint16_t)(con.top << 8 | con.left));
}

void Output(const char* s, uint16_t n) {
    GetCursor();
    uint16_t seg = GetVideoMode() == 7 ? 0xB000 : 0xB800;
    uint8_t cols = Columns();
    for (; n; --n) {
        // One character at the cursor with the console's rules.
        uint8_t ch = (uint8_t)*s++;
        if (ch == 7) {
            Call(Svc(0x10, 0x0E07));  // INT 10h AH=0Eh: teletype the bell
            continue;
        }
        if (ch == 8) {
            if (con.x > con.left) --con.x;
            continue;
        }
        if (ch == 13) {
            con.x = con.left;
            continue;
        }
        if (ch != 10) {
            pc::Poke16(seg, (uint16_t)((con.y * cols + con.x) * 2), (uint16_t)(ch | (con.attr << 8)));
            if (++con.x <= con.right) continue;
            con.x = con.left;
        }
        if (con.y < con.bottom) {
            ++con.y;
        } else {
            ScrollUp(1);
        }
    }
    SetCursor(con.x, con.y);
}

void CheckBreak() {
    if (!pc::TakeBreak()) return;
    // Ctrl+Break: empty the keyboard buffer, say so, end with 255.
    while (!KeyBufferEmpty()) Call(Svc(0x16, 0));
    Output("^C\r\n", 4);
    ExitProgram(255);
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
    con.pitShift = 1;
    for (uint8_t i = 0; i < 64; ++i)
        if (ReadPit0() & 1) con.pitShift = 0;
}

// INT 21h with the prepared set and the critical-error note cleared before;
// true when DOS reported no failure and no critical error was met (one that
// the handler had to ignore, where DOS allows no fail, is a failure too).
// The error's code (or -1) is kept.
int critical;
bool DosTry() {
    pc::TakeCriticalError();
    pc::Int(0x21, regs);
    critical = pc::TakeCriticalError();
    return !(regs.flags & pc::FlagCarry) && critical < 0;
}

// The same, noting a failure as the I/O status.
bool DosCall() {
    if (DosTry()) return true;
    con.ioStatus = critical >= 0 ? (uint16_t)(IoCritical + critical) : regs.ax;
    return false;
}

// A DOS call on a name or buffer at DS:DX.
void PrepareAt(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t seg, uint16_t off) {
    Prepare(ax, bx, cx);
    regs.ds = seg;
    regs.dx = off;
}

void PrepareAt(uint16_t ax, const void* p) {
    pc::FarPtr f = pc::Far(p);
    PrepareAt(ax, 0, 0, f.seg, f.off);
}

void SetDosBreak(uint8_t state) {
    CallWith(Svc(0x21, 0x3301), state);  // INT 21h AX=3301h: set the break flag
}

void ConsoleStartup() {
    pc::InstallStartupHandlers();
    // Ctrl+C is an ordinary key for these programs: DOS must not act on it.
    Call(Svc(0x21, 0x3300));  // INT 21h AX=3300h: get the break flag
    con.breakState = regs.dl;
    SetDosBreak(0);

    uint8_t mode = GetVideoMode();
    if (!(mode <= 3 || mode == 7)) SetVideoMode(3);
    FullWindow();
    // INT 10h AH=08h: character and attribute at the cursor of page 0
    con.startAttr = (uint8_t)((Call(Svc(0x10, 0x0800)) >> 8) & 0x7F);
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
    Call(Svc(0x21, (uint16_t)(0x4C00 | code)));  // INT 21h AH=4Ch: end the process
    for (;;) {
    }
}

// ---- console and keyboard ---------------------------------------------------------

void SetForeground(uint8_t c) { con.attr = (uint8_t)((con.attr & 0xF0) | (c & 0x0F)); }
void SetBackground(uint8_t c) { con.attr = (uint8_t)((con.attr & 0x0F) | ((c & 0x07) << 4)); }
uint8_t TextAttr() { return con.attr; }

void MoveCursor(uint8_t col, uint8_t row) {
    if (col < 1 || row < 1) return;
    uint16_t x = (uint16_t)(con.left + col - 1);
    uint16_t y = (uint16_t)(con.top + row - 1);
    if (x > con.right || y > con.bottom) return;
    SetCursor((uint8_t)x, (uint8_t)y);
}

uint8_t CursorCol() {
    GetCursor();
    return (uint8_t)(con.x - con.left + 1);
}

uint8_t CursorRow() {
    GetCursor();
    return (uint8_t)(con.y - con.top + 1);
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
    Output(s, (uint16_t)TextLength(s));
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
    constexpr uint8_t MaxLine = 126;
    char line[MaxLine + 1];
    uint8_t n = 0;
    for (;;) {
        uint8_t k = GetKey();
        if (k == 0) {
            GetKey();  // the scan code of an extended key: ignored
        } else if (k == 13) {
            break;
        } else if (k == 8 || k == 27) {
            // Backspace takes one character back, Esc the whole line.
            while (n > 0) {
                --n;
                Output("\b \b", 3);
                if (k == 8) break;
            }
        } else if (k >= 32 && n < MaxLine) {
            line[n++] = (char)k;
            Output(line + n - 1, 1);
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
    Call(Svc(0x16, 0));  // INT 16h AH=00h: wait for a keystroke
    CheckBreak();  // Ctrl+Break leaves 0000h in the buffer
    if (regs.al == 0) con.pendingScan = regs.ah;
    return regs.al;
}

bool KeyWaiting() {
    if (con.pendingScan) return true;
    return !KeyBufferEmpty();
}

void SetTextMode80() {
    SetVideoMode(3);
    FullWindow();
    con.attr = con.startAttr;
}

// ---- video BIOS ------------------------------------------------------------------

uint8_t GetVideoMode() {
    return (uint8_t)(Call(Svc(0x10, 0x0F00)) & 0x7F);  // INT 10h AH=0Fh: current video mode
}

void SetVideoMode(uint8_t mode) {
    Call(Svc(0x10, mode));  // INT 10h AH=00h: set video mode
}

namespace {
// INT 10h AX=1012h/1017h: load/read a block of DAC registers from/to ES:DX.
void DacBlock(uint16_t ax, uint16_t first, uint16_t count, const uint8_t* buffer) {
    pc::FarPtr p = pc::Far(buffer);
    Prepare(ax, first, count);
    regs.es = p.seg;
    regs.dx = p.off;
    pc::Int(0x10, regs);
}
}  // namespace

void ReadDacBlock(uint16_t first, uint16_t count, uint8_t* buffer) { DacBlock(0x1017, first, count, buffer); }

void WriteDacBlock(uint16_t first, uint16_t count, const uint8_t* buffer) { DacBlock(0x1012, first, count, buffer); }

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
        elapsed += (uint16_t)((uint16_t)(prev - now) >> con.pitShift);
        prev = now;
        if ((uint16_t)(pc::Peek16(BiosDataSeg, BdaTicks) - tickStart) > tickLimit) break;
    }
}

// ---- files and DOS -------------------------------------------------------------------

void AssignFile(FileVar& f, const char* name) {
    CopyText(f.name, name, MaxFileName);
    f.open = false;
    f.handle = 0;
}

static void OpenWith(FileVar& f, const char* name, uint16_t ax) {
    AssignFile(f, name);
    PrepareAt(ax, f.name);
    DosCall();
    // A handle DOS gave stays the program's to close, also after an ignored
    // critical error that the status reports.
    if (regs.flags & pc::FlagCarry) return;
    f.handle = regs.ax;
    f.open = true;
}

void OpenFile(FileVar& f, const char* name, uint8_t mode) {
    OpenWith(f, name, (uint16_t)(0x3D00 | mode));  // INT 21h AH=3Dh: open
}

void CreateFile(FileVar& f, const char* name) {
    OpenWith(f, name, 0x3C00);  // INT 21h AH=3Ch: create or truncate
}

void CreateNewFile(FileVar& f, const char* name) {
    OpenWith(f, name, 0x5B00);  // INT 21h AH=5Bh: create new
}

static bool NotOpen(const FileVar& f) {
    if (f.open) return false;
    con.ioStatus = IoNotOpen;
    return true;
}

// INT 21h AH=3Fh (read) or AH=40h (write); a short transfer without a count
// pointer is noted as the status of the read or write.
static uint16_t Transfer(FileVar& f, uint8_t ah, uint16_t seg, uint16_t off, uint16_t n, uint16_t* count) {
    if (count) *count = 0;
    if (NotOpen(f)) return 0;
    if (n == 0) return 0;  // a zero-length write would truncate the file
    PrepareAt((uint16_t)(ah << 8), f.handle, n, seg, off);
    if (!DosCall()) return 0;
    if (count) {
        *count = regs.ax;
    } else if (regs.ax < n) {
        con.ioStatus = ah == 0x3F ? IoShortRead : IoShortWrite;
    }
    return regs.ax;
}

uint16_t ReadBlock(FileVar& f, void* buffer, uint16_t n, uint16_t* count) {
    pc::FarPtr p = pc::Far(buffer);
    return Transfer(f, 0x3F, p.seg, p.off, n, count);
}

uint16_t WriteBlock(FileVar& f, const void* buffer, uint16_t n, uint16_t* count) {
    pc::FarPtr p = pc::Far(buffer);
    return Transfer(f, 0x40, p.seg, p.off, n, count);
}

uint16_t ReadBlockFar(FileVar& f, uint16_t seg, uint16_t off, uint16_t n, uint16_t* count) {
    return Transfer(f, 0x3F, seg, off, n, count);
}

uint16_t WriteBlockFar(FileVar& f, uint16_t seg, uint16_t off, uint16_t n, uint16_t* count) {
    return Transfer(f, 0x40, seg, off, n, count);
}

// INT 21h AH=42h: move the file position; the new one is in DX:AX.
static bool Seek(FileVar& f, uint8_t how, int32_t pos) {
    Prepare((uint16_t)(0x4200 | how), f.handle, (uint16_t)((uint32_t)pos >> 16));
    regs.dx = (uint16_t)pos;
    return DosCall();
}

static int32_t SeekResult() { return (int32_t)(((uint32_t)regs.dx << 16) | regs.ax); }

int32_t FileSize(FileVar& f) {
    if (NotOpen(f)) return 0;
    if (!Seek(f, 1, 0)) return 0;
    int32_t here = SeekResult();
    if (!Seek(f, 2, 0)) return 0;
    int32_t size = SeekResult();
    Seek(f, 0, here);
    return size;
}

void SeekFile(FileVar& f, int32_t pos) {
    if (NotOpen(f)) return;
    Seek(f, 0, pos);
}

void CloseFile(FileVar& f) {
    if (NotOpen(f)) return;
    f.open = false;
    if (f.handle <= 4) return;  // the standard handles stay open
    Prepare(0x3E00, f.handle);  // INT 21h AH=3Eh: close
    DosCall();
}

void DeleteFile(FileVar& f) {
    PrepareAt(0x4100, f.name);  // INT 21h AH=41h: delete
    DosCall();
}

void RenameFile(FileVar& f, const char* newName) {
    PrepareAt(0x5600, f.name);  // INT 21h AH=56h: rename, the new name at ES:DI
    pc::FarPtr to = pc::Far(newName);
    regs.es = to.seg;
    regs.di = to.off;
    DosCall();
}

uint16_t IoStatus() {
    uint16_t s = con.ioStatus;
    con.ioStatus = 0;
    return s;
}

int32_t DiskFreeBytes() {
    // INT 21h AH=36h: free space of the current drive (DL = 0)
    if (Call(Svc(0x21, 0x3600)) == 0xFFFF) return -1;
    // Large drives can pass 2^31 bytes: saturate rather than wrap negative.
    constexpr uint32_t Max = 0x7FFFFFFF;
    uint32_t bytes = (uint32_t)regs.ax * regs.cx;  // both at most 65535: fits
    if (regs.bx != 0 && bytes > Max / regs.bx) return (int32_t)Max;
    return (int32_t)(bytes * regs.bx);
}

uint16_t DosVersion() {
    Call(Svc(0x21, 0x3000));  // INT 21h AH=30h: DOS version
    return (uint16_t)(regs.al << 8 | regs.ah);
}

uint16_t OwnPsp() {
    Call(Svc(0x21, 0x6200));  // INT 21h AH=62h: current PSP
    return regs.bx;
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
    int nameLen = TextLength(name);
    // A name longer than a file variable holds would come back cut short,
    // naming another file: such a candidate is not taken.
    if (nameLen <= MaxFileName && IsPlainFile(name)) {
        CopyText(out, name, MaxFileName);
        return;
    }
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
