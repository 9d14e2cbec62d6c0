// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the simulated DOS: what its files (dos.cpp and its table,
// dos_disks.cpp, dos_handles.cpp, dos_names.cpp, dos_process.cpp,
// dos_faults.cpp) share and call of each other.
#pragma once
#include <string>
#include <vector>

#include "machine/pc_layout.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

using pc::Regs;

constexpr uint16_t LolOff = 0x26;    // list of lists at DosSeg:0026, first MCB at 0024
constexpr uint16_t SdaOff = 0x320;   // the swappable data area at DosSeg:0320
constexpr uint16_t ComspecPsp = 0x0901;

inline void Ok(Regs& r) { r.flags &= (uint16_t)~pc::FlagCarry; }
inline void Fail(Regs& r, uint16_t e) {
    r.flags |= pc::FlagCarry;
    r.ax = e;
    Machine& m = machine;  // DOS keeps it for AH=59h; successful calls leave it
    m.extError = e;
    m.extClass = 0;
    m.extLocus = 0;
}

inline uint8_t* MemoryAt(uint32_t linear) { return &machine.mem[linear & 0xFFFFF]; }
inline uint32_t Linear(uint16_t seg, uint16_t off = 0) { return (uint32_t)seg * 16 + off; }

// ---- the functions of INT 21h (dos.cpp's table)

// What a function does to a drive, as a critical error reports it to INT 24h:
// reading or writing, and the area (directory or data).
struct DiskAccess {
    bool writing;
    uint8_t area;  // CritAreaDirectory or CritAreaData
};
// Looking a name up reads the directory, whatever the function then does.
constexpr DiskAccess LookUp{false, CritAreaDirectory};

// How a function tells its caller that it failed.
enum class Reports : uint8_t {
    Carry,     // carry clear on success; set with AX = the error on failure
    AxFFFFh,   // AX = FFFFh, the carry as it came in (AH=36h)
    Nothing,   // FLAGS as they came in: after pc::InitRegs the carry stays set
};
// What it changes on a disk.
enum class Writes : uint8_t { Nothing, Directory, FileData };

struct DosFunction;
// One INT 21h call being served: its row, and an injected short read or
// write (-1: none).
struct DosService {
    const DosFunction& function;
    int shortLimit;
};
using DosHandler = void (*)(Regs& r, const DosService& s);

constexpr int AnyAl = -1;
// One row per function: keyed by AH, and by AL where the function's facts
// depend on it (a row with AnyAl serves the AL values no row names).
struct DosFunction {
    uint8_t ah;
    int al;
    const char* name;
    Reports reports;
    Writes writes;
    uint8_t area;  // the disk area its critical errors name
    DosHandler handler;
    DiskAccess access() const { return DiskAccess{writes != Writes::Nothing, area}; }
};
// The row serving AH and AL, or nullptr when the machine does not model it.
const DosFunction* DosFunctionFor(uint8_t ah, uint8_t al);

// ---- disks: paths, drives, the file tree (dos_disks.cpp)

struct Path {
    uint16_t err = 0;
    char drive = 'C';
    std::vector<std::string> parts;
};

bool DrivePresent(char d);
DriveState& Drive(char d);
Path Resolve(const std::string& path, bool wildLast);
std::string Key(const Path& p);
std::string ParentKey(const Path& p);
NodePtr Find(const std::string& key);
bool IsDirKey(const std::string& key);
NodePtr NewNode(const std::string& key, bool dir, uint8_t attr);
uint64_t FreeClusters(char d);
// The largest size the file may grow to with the space left on its drive.
uint64_t MaxSize(char d, const FileNode& n);
// The ASCIIZ name at DS:DX resolved; a bad one fails the call.
bool NamedPath(Regs& r, bool wildcards, Path& p);
// The drive answers the look-up and the name's directory exists; otherwise the call fails.
bool ParentReached(Regs& r, const Path& p);

// A buffer's segment must be a real one (a fault ends the run otherwise).
bool SegOk(uint16_t seg, const Regs& r, const char* reg);
std::string ReadAsciiz(uint16_t seg, uint16_t off);
void WriteAsciiz(uint16_t seg, uint16_t off, const std::string& s);
Handle* GetHandle(uint16_t h);

// ---- the file functions' handlers: by handle (dos_handles.cpp), by name (dos_names.cpp)
void Create(Regs& r, const DosService& s);
void CreateNew(Regs& r, const DosService& s);
void Open(Regs& r, const DosService& s);
void Close(Regs& r, const DosService& s);
void Read(Regs& r, const DosService& s);
void Write(Regs& r, const DosService& s);
void Seek(Regs& r, const DosService& s);
void Delete(Regs& r, const DosService& s);
void CreateUnique(Regs& r, const DosService& s);
void Rename(Regs& r, const DosService& s);
void GetAttributes(Regs& r, const DosService& s);
void SetAttributes(Regs& r, const DosService& s);
void TrueName(Regs& r, const DosService& s);

// ---- process services (dos_process.cpp)

uint16_t Resize(uint16_t block, uint16_t size, uint16_t& largest);
// Marks the block free, as DOS does: free neighbours are joined only when a
// later allocation or resize walks over them.
uint16_t Free(uint16_t block);
void WritePsp(uint16_t seg, uint16_t parent, uint16_t env, uint16_t end);

// ---- faults (dos_faults.cpp)

void Terminate(End e, const std::string& detail);
uint8_t Critical(uint8_t code, char drive, DiskAccess access, uint8_t allowed);
// 0, or the error of a call that reached a drive which cannot do what it asks.
uint16_t ReachDrive(char drive, DiskAccess access);
void FailInjected(Regs& r, const DosFunction* f, uint16_t e);
void WriteThenFail(Regs& r, const DosService& s, const DosFault& f);

}  // namespace sim::detail
