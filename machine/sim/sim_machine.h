// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the simulated PC: one file per device (memory.cpp, run.cpp,
// timer.cpp, keyboard.cpp, video.cpp; DOS in dos.cpp and the files sim_dos.h
// names), each with its own state and its reset, and what they call of each
// other.
#pragma once
#include <setjmp.h>

#include <array>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "machine/pc_layout.h"
#include "machine/sim/sim.h"

namespace sim::detail {

constexpr uint32_t PitHz = 1193182;
constexpr uint64_t NsPerUs = 1000;
constexpr uint64_t NsPerMs = 1000000;
constexpr uint32_t MemorySize = 0x100000;
constexpr uint64_t TimerReadCostNs = 5 * NsPerUs;  // a timer read's cost unless sim::SetTimerReadCostUs says

struct KeyEvent {
    uint64_t atNs;
    uint16_t key;
    bool isBreak;
    bool noted;  // the break has been noted (its key may still wait for room)
};

// INT 24h: AH bits on entry, AL answers.
constexpr uint8_t CritWriting = 0x01, CritAreaDirectory = 0x04, CritAreaData = 0x06;
constexpr uint8_t CritFailAllowed = 0x08, CritRetryAllowed = 0x10, CritIgnoreAllowed = 0x20;
constexpr uint8_t CritIgnore = 0, CritRetry = 1, CritAbort = 2, CritFail = 3;

// The simulated PC's state, one part per device, each defined and reset by
// the file that models it; sim::Reset (run.cpp) resets them all.

// Real-mode memory and pc::Far's pseudo segments (memory.cpp).
struct MemoryState {
    std::vector<uint8_t> mem;  // MemorySize bytes, made once and kept by sim::Reset
    std::unordered_map<const void*, uint16_t> segOf;
    std::array<const void*, 0x1000> ptrOf{};
    std::array<uint64_t, 0x1000> usedAt{};
    uint64_t useStamp = 0;
};
extern MemoryState memory;
// Clears the megabyte and puts the default vectors and the memory size in it.
void ResetMemory();

// The clock, the run and the interrupt side of the CPU (run.cpp).
struct RunState {
    uint64_t ns = 0;
    uint64_t runStartNs = 0;
    uint64_t limitNs = 30ull * 60 * 1000 * NsPerMs;
    uint64_t caughtUpNs = UINT64_MAX;     // the clock at the last CatchUpWithClock
    uint64_t caughtUpTicks = UINT64_MAX;  // the tick count it wrote to the BIOS data area
    uint64_t callsWithoutProgress = 0;
    uint64_t calls = 0;  // seam calls since Reset
    bool inRun = false;
    bool pending = false;
    Outcome outcome;
    jmp_buf jump;
    std::array<int, 256> intCalls{};

    // interrupts and the console's start-up handlers
    bool interruptsOn = true;
    bool startupInstalled = false;
    std::array<pc::FarPtr, 3> savedVectors{};
    bool breakNote = false;
    int critNote = -1;
    // host code standing for program handlers at given addresses (sim::SetHandler)
    std::vector<std::pair<pc::FarPtr, std::function<void(pc::Regs&)>>> handlers;
};
extern RunState run;

// The scripted typist (keyboard.cpp); the BIOS's buffer is in memory.
struct KeyboardState {
    std::vector<KeyEvent> script;
    size_t scriptNext = 0;
    uint64_t lastIdlePoll = 0;  // the call number of the last empty key poll
    uint64_t idlePolls = 0;     // empty key polls in a row, nothing else between
};
extern KeyboardState keyboard;
// No keys, and the BIOS's key buffer empty.
void ResetKeyboard();

// The 8254 timer and the speaker (timer.cpp).
struct TimerState {
    uint64_t readCostNs = TimerReadCostNs;  // a latch of channel 0 or a read of the BIOS tick count
    bool latched = false;
    bool ch0High = false;
    uint16_t ch0Value = 0;
    bool ch2High = false;
    uint8_t ch2Low = 0;
    uint16_t divisor = 1331;  // channel 2's count register (its reload value)
    // Channel 2 as an 8254 has it: its control word's access, mode and BCD
    // bits; its counting element, which stood at ch2Element at ch2RefNs and
    // counts while the gate (port 61h bit 0) is high; whether its output has
    // reached the terminal count since the count was loaded (mode 0); a count
    // and a status latched (counter latch or read-back command) and where
    // reading stands in a two-byte value.
    uint8_t ch2Control = 0x36;  // LSB then MSB, mode 3, binary
    uint16_t ch2Element = 0;
    uint64_t ch2RefNs = 0;
    bool ch2Terminal = false;
    bool ch2CountLatched = false;
    uint16_t ch2Latch = 0;
    bool ch2StatusLatched = false;
    uint8_t ch2Status = 0;
    bool ch2ReadHigh = false;
    uint8_t port61 = 0x30;
    std::vector<ToneSegment> tones;  // closed segments, in ns
    uint64_t segStartNs = 0;
    uint32_t segHz = 0;
};
extern TimerState timer;

// The 8259: the interrupts the tests say are in service, and which register
// a read of port 20h gives (OCW3) (timer.cpp, with the other ports).
struct PicState {
    uint8_t inService = 0;
    bool readsInService = false;
};
extern PicState pic;
// Both as after power-on: channel 2 at its BIOS beep's divisor, the speaker off.
void ResetTimer();

// The VGA and its BIOS (video.cpp); text and pixels are in memory.
struct VideoState {
    bool mode13 = true;
    uint8_t textMode = 3;  // the last text mode set: its page is what ScreenCell() reads
    Palette dac{};
    // The DAC's ports as on the VGA: one address register for reads (3C7h)
    // and writes (3C8h), the colour within its triple, and the direction.
    uint8_t dacAddress = 0;
    uint8_t dacComponent = 0;
    bool dacReading = false;
    std::vector<DacLoad> dacLoads;
    std::vector<uint64_t> beeps;
};
extern VideoState video;
// Mode 3 set, the BIOS's video fields with it; no loads or beeps logged.
void ResetVideo();

// memory (memory.cpp)
uint8_t* Addr(uint16_t seg, uint32_t off);
void ReadBytes(uint16_t seg, uint16_t off, void* out, size_t n);
void WriteBytes(uint16_t seg, uint16_t off, const void* in, size_t n);
uint16_t Word(uint32_t linear);
void SetWord(uint32_t linear, uint16_t v);
// What sim::Reset puts in the vector table: DOS's for 20h..2Fh, else the BIOS's.
pc::FarPtr DefaultVectorOf(uint8_t n);

// the BIOS data area at 0040:0000, by offset
constexpr uint32_t Bda = 0x400;
inline uint8_t& BdaByte(uint32_t bdaOff) { return memory.mem[Bda + bdaOff]; }
inline uint16_t BdaWord(uint32_t bdaOff) { return Word(Bda + bdaOff); }
inline void SetBdaWord(uint32_t bdaOff, uint16_t v) { SetWord(Bda + bdaOff, v); }

// time: timer clocks in ns of virtual time
inline uint64_t Clocks(uint64_t ns) { return (uint64_t)((unsigned __int128)ns * PitHz / 1000000000u); }

// run control (run.cpp): the first end wins; the seam call that saw it jumps out
void EndRun(End e, const std::string& detail = std::string());
void Unmodelled(const char* what, unsigned value);
void Advance(uint64_t ns);
// Every seam call begins with the clock's effects and the no-progress guard,
// and finishes by jumping out of the run once it has ended.
void BeginSeamCall();
void FinishSeamCall();
// The clock's effects: the BIOS tick count and the keys whose time has come.
void CatchUpWithClock();

// keyboard (keyboard.cpp)
bool KbPush(uint16_t key);
// The scripted keys whose time has come, into the BIOS's buffer while there is room.
void DeliverDueKeys();
// Ctrl+Break as the BIOS's keyboard handler takes it: the flag at 40:71,
// INT 1Bh; the 0000h key is queued by the caller.
void BiosBreak();
void KeyboardInt(pc::Regs& r);

// video (video.cpp)
uint8_t Mode();
int Cols();
uint8_t* TextCell(int col, int row);
void SetMode(uint8_t al);
// The DAC's ports 3C7h-3C9h (PortDacReadIndex .. PortDacData): the index
// written, the state or write index read, one red, green or blue at a time.
uint8_t DacIn(uint16_t port);
void DacOut(uint16_t port, uint8_t value);
void VideoInt(pc::Regs& r);
// BIOS services DOS uses
void Teletype(uint8_t ch);

// The console's INT 24h handler (machine/dos/handlers.S) on this machine.
void StartupCriticalHandler(pc::Regs& r);
// The host code standing for the handler at that address, or nullptr.
const std::function<void(pc::Regs&)>* HandlerAt(pc::FarPtr at);

// DOS (dos.cpp): INT 21h, and DOS's state after sim::Reset
void DosInt(pc::Regs& r);
void ResetDos();

}  // namespace sim::detail

namespace pc {
// The vector table's entry n, as the simulated BIOS and DOS change it.
FarPtr GetVector(uint8_t n);
void SetVector(uint8_t n, FarPtr handler);
}  // namespace pc
