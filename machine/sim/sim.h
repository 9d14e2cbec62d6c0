// SPDX-License-Identifier: GPL-3.0-or-later
// Test control of the simulated PC (machine/sim/, one file per device).
//
// Only host tests include this header; program code sees the machine through
// machine/pc.h alone.  The simulated PC is one machine per process: Reset()
// gives a fresh one, Run() runs a program on it until it ends.
//
// Conventions:
//   - times are virtual microseconds since Reset();
//   - screen positions are 1-based (column 1..80, row 1..25);
//   - paths are DOS paths ("C:\DIR\FILE.EXT", any case, '\' or '/').
//
// Seam rules the program code must follow on this machine:
//   - a buffer handed to DOS or the BIOS is always addressed with
//     pc::Far(p): DS (or ES) = Far(p).seg, the offset register = Far(p).off.
//     A segment register of 0 ("the program's own segment" on the real PC)
//     means nothing here and ends the run as a Fault;
//   - functions that report no carry (INT 10h, INT 16h, and the INT 21h
//     functions whose row in dos.cpp's table says so) leave FLAGS as they
//     came in, so after InitRegs the carry stays set;
//   - an interrupt function or port the machine does not model ends the run
//     as a Fault naming it, rather than pretending.
//
// Where the DOSes the programs meet answer differently, this DOS answers as
// the real kernel, FreeDOS, does:
//   | what                                | here, as FreeDOS          | elsewhere                  |
//   |-------------------------------------|---------------------------|----------------------------|
//   | INT 21h AH=41h on a directory       | error 5                   | DOSBox 5, DOSBox-X 2       |
//   | AH=41h and AH=3Ch on a read-only    | error 5                   | DOSBox-X deletes, empties  |
//   | file                                |                           |                            |
//   | the BIOS's Ctrl+Break flag (40:71   | DOS writes "^C" and takes | DOSBox, DOSBox-X: nothing  |
//   | bit 7) still set at AH=4Ch          | the break: with INT 23h   |                            |
//   |                                     | not the program's own the |                            |
//   |                                     | program ends with code 3  |                            |
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "machine/pc.h"

namespace sim {

// ---- the machine and a run ------------------------------------------------------

// A fresh machine: mode 3 cleared to light grey on black, cursor at the top
// left, DOS 5.0, drives A: and C: (current C:\) with no files, the default
// environment, no keys, clock at 0, no faults, empty logs.
void Reset();

enum class End {
    Exit,               // INT 21h AH=4Ch; code holds AL
    Resident,           // INT 21h AH=31h; code holds AL, residentParagraphs DX
    BlockedOnKeyboard,  // waited for a key that will never come
    Timeout,            // the run's virtual time limit passed, or no progress
    CriticalPrompt,     // a critical error with DOS's own handler in place
    Aborted,            // a critical error's handler answered abort (or a fail DOS did not allow)
    Returned,           // the entry function returned
    Fault,              // the program used something this machine does not model
};

struct Outcome {
    End end = End::Returned;
    int code = 0;
    uint16_t residentParagraphs = 0;
    int openHandles = 0;   // file handles (5 and up) still open when it ended
    uint64_t atUs = 0;     // virtual time of the end
    std::string detail;    // what happened, for Timeout, CriticalPrompt, Fault
};

const char* EndName(End e);
std::string Describe(const Outcome& o);
inline std::ostream& operator<<(std::ostream& os, End e) { return os << EndName(e); }
inline std::ostream& operator<<(std::ostream& os, const Outcome& o) { return os << Describe(o); }

// Runs entry (typically []{ RunProgram(SomeMain); }) until the program ends.
// One program per run; the PSP is always at PspSeg.
Outcome Run(void (*entry)());
Outcome RunWith(const std::function<void()>& body);

// Virtual time a run may take before it ends as Timeout (default 30 min).
void SetTimeLimitUs(uint64_t us);

// ---- time -------------------------------------------------------------------------
//
// The clock moves only when something takes time:
//   port 43h latch command for channel 0      5 us (SetTimerReadCostUs)
//   port 43h latch or read-back for channel 2  5 us (SetTimerReadCostUs)
//   port 40h read without a latch (low byte)   5 us (SetTimerReadCostUs)
//   Peek of the BIOS tick count 0040:006C..6F  5 us (SetTimerReadCostUs)
//   INT 10h AX=1010h/1012h/1017h (DAC)        5 us (a load is logged at its start)
//   INT 16h AH=01h/11h with no key waiting     1 ms
//   INT 16h AH=00h/10h with no key waiting     until the next scripted key
// Everything else is instant.  10 million machine calls in a row without the
// clock moving end the run as Timeout (a loop that can never finish).
// 60000 empty key polls in a row with no other machine call between them,
// when no scripted key is left, end it as BlockedOnKeyboard (a wait for a key
// that will never come, the polling way).

uint64_t NowUs();
void AdvanceUs(uint64_t us);

// What each of the three timer reads above costs, 1..1000 us (default 5, and
// again 5 after Reset).  A program that waits by polling the timer gets
// through the same virtual time in fewer polls, each wait longer by at most
// that cost: for runs that check what is shown, not how long it takes (the
// fuzz targets).  Channel 0 wraps every 27.5 ms, so even 1 ms per read sees
// every wrap.  Outside that range: std::invalid_argument.
void SetTimerReadCostUs(uint32_t us);

// ---- keyboard ---------------------------------------------------------------------
//
// A scripted typist: each key becomes available at its time (default: now)
// and enters the BIOS's 15-key buffer as soon as there is room.

constexpr uint64_t Now = UINT64_MAX;

void FeedKey(uint16_t key, uint64_t atUs = Now);  // scan << 8 | character
// Each character with the scan code of its key on a US keyboard ('\r' is Enter,
// '\b' Backspace, '\x1b' Esc, '\t' Tab); all at the same time.
void FeedText(const std::string& text, uint64_t atUs = Now);
// Ctrl+Break at that time: notes the break for pc::TakeBreak() when INT 1Bh
// is hooked, and puts 0000h into the buffer.
void FeedBreak(uint64_t atUs = Now);
uint16_t KeyFor(char c);             // the key word a US keyboard gives for c
int KeysLeft();                      // scripted keys not yet read by the program
void SetShiftFlags(uint8_t flags17, uint8_t flags18 = 0);  // 0040:0017/0018

namespace key {
constexpr uint16_t Esc = 0x011B, Enter = 0x1C0D, Backspace = 0x0E08, Tab = 0x0F09, Space = 0x3920;
constexpr uint16_t Up = 0x4800, Down = 0x5000, Left = 0x4B00, Right = 0x4D00;
constexpr uint16_t Home = 0x4700, End = 0x4F00, PgUp = 0x4900, PgDn = 0x5100;
constexpr uint16_t Ins = 0x5200, Del = 0x5300;
constexpr uint16_t F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, F5 = 0x3F00;
constexpr uint16_t F6 = 0x4000, F7 = 0x4100, F8 = 0x4200, F9 = 0x4300, F10 = 0x4400;
constexpr uint16_t CtrlC = 0x2E03;
uint16_t Alt(char letter);   // Alt+S = 1F00h
uint16_t Ctrl(char letter);  // Ctrl+C = 2E03h
}  // namespace key

// ---- screen -----------------------------------------------------------------------

struct Cell {
    uint8_t ch;   // code page 437
    uint8_t fg;   // attribute & 0Fh
    uint8_t bg;   // attribute >> 4
    uint8_t attr;
};
// Page 0 of the current text mode (B000h in mode 7, else B800h); in mode 13h,
// that of the last text mode, as it was left.
Cell ScreenCell(int col, int row);
std::string RowText(int row);  // the row's characters, trailing blanks dropped
struct Pos {
    int col, row;
};
Pos Cursor();                  // page 0, 1-based
int Columns();                 // 0040:004A
uint8_t VideoMode();           // 0040:0049
std::string ScreenDump();      // the text page framed, for failure messages (UTF-8)

uint8_t Pixel(int x, int y);   // mode 13h, 0-based: A000:(y * 320 + x)
uint8_t* Memory();             // the 1 MB of real-mode memory, linear

// Sets a mode as INT 10h AH=00h would (test set-up).
void SetVideoMode(uint8_t mode);
// When false, INT 10h AH=00h with AL=13h leaves the mode as it was.
void SetMode13Available(bool available);

using Palette = std::array<uint8_t, 768>;  // 256 x red, green, blue (0..63)
// Ports 3C7h (read address; reads back 3 reading, 0 writing), 3C8h (write
// address, read back) and 3C9h (red, green, blue in turn) share one address
// register, as on the VGA; the BIOS's DAC functions leave it past the last
// colour they touched.
Palette Dac();
void SetDac(const Palette& p);
Palette DefaultPalette(uint8_t mode);   // what a mode set loads
struct DacLoad {
    uint64_t atUs;
    uint16_t first, count;
    Palette after;   // all 256 registers after the load
};
// Every load by INT 10h AX=1010h/1012h (mode sets are not listed).
const std::vector<DacLoad>& DacLoads();

// ---- sound ------------------------------------------------------------------------

// Times of the BIOS beeps (INT 10h AH=0Eh with AL=7).
const std::vector<uint64_t>& Beeps();

// The speaker over time since Reset: a tone sounds while port 61h bits 0 and 1
// are both set, at 1193182 / divisor of timer channel 2 (rounded to whole Hz).
struct ToneSegment {
    uint64_t startUs, endUs;
    uint32_t hz;  // 0: silence
};
std::vector<ToneSegment> ToneLog();   // the open segment ends now
struct Tone {
    uint32_t hz;  // 0: silence
    uint32_t ms;  // rounded
    bool operator==(const Tone&) const = default;
};
// Merged: neighbouring segments of one pitch joined, leading and trailing
// silence dropped, silences between tones kept.
std::vector<Tone> Tones();
std::string DescribeTones(const std::vector<Tone>& t);  // "440x200 0x50 880x200"
bool SpeakerSounding();
uint8_t Port61();

// ---- DOS --------------------------------------------------------------------------

void SetDosVersion(uint8_t major, uint8_t minor);
void SetInDos(uint8_t value);   // the byte INT 21h AH=34h points at
// The 8259's in-service register (bit n: IRQ n's handler runs), and whether
// a read of port 20h would give it rather than the request register.
void SetInService(uint8_t irqs);
bool PicReadsInService();
uint8_t InDos();
bool DosBreakFlag();            // INT 21h AX=3301h state

// Environment block (rebuilt at once): variables in the order set.
void SetEnv(const std::string& name, const std::string& value);  // "" removes
void ClearEnv();
void SetProgramPath(const std::string& path);  // after the variables; default C:\PROGRAM.EXE
void SetCommandTail(const std::string& tail);  // PSP:80h, e.g. " FILE.SCR"

// Files.  Drives A: and C: exist after Reset; PutFile makes missing directories.
void AddDrive(char letter);
// Takes a drive away with its files, as when a network drive is disconnected;
// it may stay the current drive, which DOS then reports as invalid.
void RemoveDrive(char letter);
// The name INT 21h AH=5Ah tries n-th (0 first) since Reset: 8 capital
// letters, no extension, as all three DOSes make them.  A file of that name
// makes it try the next.
std::string UniqueName(uint64_t n);
void SetWriteProtected(char drive, bool on);  // writes raise critical error 0
void SetNotReady(char drive, bool on);        // any access raises critical error 2
// Free space: INT 21h AH=36h reports it and writes stop when it is used up.
void SetDiskFree(char drive, uint32_t freeClusters, uint16_t sectorsPerCluster = 8,
                 uint16_t bytesPerSector = 512);
void PutFile(const std::string& path, const std::string& bytes, uint8_t attr = 0);
void PutFile(const std::string& path, const std::vector<uint8_t>& bytes, uint8_t attr = 0);
bool PutHostFile(const std::string& path, const std::string& hostPath, uint8_t attr = 0);
void MakeDir(const std::string& path);
bool Exists(const std::string& path);
bool IsDir(const std::string& path);
std::vector<uint8_t> FileBytes(const std::string& path);  // empty when missing
std::string FileText(const std::string& path);
int FileAttr(const std::string& path);  // -1 when missing
void SetFileAttr(const std::string& path, uint8_t attr);
void RemoveFile(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);  // "NAME.EXT", directories end in '\'
void SetCurrentDir(const std::string& path);  // "A:\SUB" also makes A: current
std::string CurrentDir();                     // "C:\SUB"
int OpenHandles();                            // file handles 5 and up in use

// Faults.  nth counts calls of that INT 21h function since Reset (1 = the
// first); 0 means every call.  As on DOS, a close that fails still frees its
// handle, and the free-space call (AH=36h) reports a failure as AX=FFFFh
// with the carry untouched.
void FailDosCall(uint8_t ah, uint16_t error, int nth = 0);   // carry, AX = error
void ShortWrite(uint16_t bytes, int nth = 0);                // AH=40h writes at most bytes
void ShortRead(uint16_t bytes, int nth = 0);                 // AH=3Fh reads at most bytes
// AH=40h puts the first bytes of its data into the file, then fails with error.
void FailWriteAfter(uint16_t bytes, uint16_t error, int nth = 0);
// A critical error as a failing disk raises it (code 0 write-protected,
// 2 not ready): INT 24h is called with AH = the allowed answers (bits 3..5,
// default all) and the area, and DOS acts on what the handler answers:
// ignore goes on as if the call worked, retry runs it again (without this
// fault), fail fails it with error 83, abort ends the program (End::Aborted);
// an answer that is not allowed becomes fail, a fail that is not allowed abort.
constexpr uint8_t AllowAll = 0x38, AllowRetryIgnore = 0x30, AllowRetry = 0x10;
void CriticalOnCall(uint8_t ah, uint8_t code, int nth = 0, uint8_t allowed = AllowAll);
// AH=40h puts the first bytes of its data into the file, then raises the critical error.
void CriticalWriteAfter(uint16_t bytes, uint8_t code, int nth = 0, uint8_t allowed = AllowAll);
// Ctrl+Break pressed while that call runs (the call itself goes on), as the
// keyboard does it: INT 1Bh, 40:71 bit 7 and a 0000h key.
void BreakOnCall(uint8_t ah, int nth);
void ClearFaults();

// INT 24h (and any vector DOS calls) pointing at `at` runs `handler` with
// the registers DOS passes (AX, DI for INT 24h); what it leaves in AL is the
// answer.  It stands for a handler of the program's own that this machine
// cannot run (an assembly stub), so that its decisions are tested.  DOS's
// own INT 24h prompts (End::CriticalPrompt); the console's start-up handler
// is modelled; any other handler DOS would call ends the run as a Fault.
void SetHandler(pc::FarPtr at, std::function<void(pc::Regs&)> handler);
int DosCalls(uint8_t ah);   // INT 21h calls with that AH since Reset
struct DosCall {
    uint8_t ah;
    int nth;   // as the faults count it
};
const std::vector<DosCall>& DosCallLog();   // every INT 21h call since Reset, in order
int IntCalls(uint8_t n);    // INT n calls since Reset

// ---- memory, PSP, MCB chain, vectors -------------------------------------------------

constexpr uint16_t DosSeg = 0x0100;       // list of lists at DosSeg:0026, SDA at DosSeg:0320
constexpr uint16_t FirstMcbSeg = 0x0800;
constexpr uint16_t EnvSeg = 0x8E00;       // MCB at 8DFFh
constexpr uint16_t PspSeg = 0x8F00;       // MCB at 8EFFh, the block runs to A000h
// pc::Far gives each distinct pointer its own segment here, offset 0, in the
// order of first use after Reset (the least recently used is reused once all
// 4096 are taken).  Any access through such a segment, with any offset, goes
// to the host object; an unassigned one is plain memory.  The program's block
// spans them, so "owner PSP + (Far(p).seg - own PSP)" lands in a resident
// copy's block the way it would on the real PC.
constexpr uint16_t FarSegFirst = 0x9000;
constexpr uint16_t FarSegLast = 0x9FFF;

struct Mcb {
    uint16_t seg;   // of the MCB itself; the block starts at seg + 1
    char type;      // 'M' or 'Z'
    uint16_t owner; // 0: free
    uint16_t paragraphs;
    std::string name;
};
std::vector<Mcb> McbChain();   // from the list of lists, as DOS walks it
void WriteMcb(uint16_t seg, char type, uint16_t owner, uint16_t paragraphs,
              const char* name = nullptr);
void SetFirstMcb(uint16_t seg);   // the word before the list of lists
void SetFirstUmb(uint16_t seg);   // list of lists + 66h; FFFFh (none) after Reset
// Bytes at seg:off, through the same mapping as pc::Poke8 (pseudo segments too).
void PokeBytes(uint16_t seg, uint16_t off, const void* data, size_t n);
std::vector<uint8_t> PeekBytes(uint16_t seg, uint16_t off, size_t n);
const void* HostObject(uint16_t seg);   // the pointer behind a pseudo segment

bool Same(pc::FarPtr a, pc::FarPtr b);
pc::FarPtr Vector(uint8_t n);           // the vector table's entry n (0000:n*4)
void SetVector(uint8_t n, pc::FarPtr handler);
pc::FarPtr DefaultVector(uint8_t n);    // what Reset put in the vector table
pc::FarPtr StartupHandler(uint8_t n);   // 1Bh/23h/24h of InstallStartupHandlers
bool InterruptsEnabled();

}  // namespace sim
