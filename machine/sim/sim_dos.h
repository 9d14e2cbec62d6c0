// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the simulated DOS: what its files (dos.cpp and its table,
// dos_disks.cpp, dos_handles.cpp, dos_names.cpp, dos_process.cpp,
// dos_faults.cpp) share and call of each other.
#pragma once
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/pc_layout.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

using pc::Regs;

constexpr uint16_t LolOff = 0x26;    // list of lists at DosSeg:0026, first MCB at 0024
constexpr uint16_t SdaOff = 0x320;   // the swappable data area at DosSeg:0320
constexpr uint16_t ComspecPsp = 0x0901;

// ---- files, handles, drives and faults

struct FileNode {
    bool dir = false;
    uint8_t attr = 0;
    std::vector<uint8_t> data;
    uint64_t seq = 0;  // creation order: the directory order
};
using NodePtr = std::shared_ptr<FileNode>;

enum class Dev { None, File, ConIn, ConOut, Null };
struct Handle {
    Dev dev = Dev::None;
    NodePtr node;
    char drive = 0;
    uint32_t pos = 0;
    uint8_t mode = 0;  // 0 read, 1 write, 2 both
};
constexpr int HandleCount = 20;

struct DriveState {
    bool present = false;
    bool writeProtected = false;
    bool notReady = false;
    std::string cwd;  // "" for the root, else "DIR\SUB"
    uint16_t sectorsPerCluster = 8;
    uint16_t bytesPerSector = 512;
    uint32_t capacityClusters = 0;
};

enum class FaultKind { Error, ShortWrite, ShortRead, Critical, Break };
struct DosFault {
    uint8_t ah;
    FaultKind kind;
    uint16_t value;
    int nth;
    int writtenFirst = -1;  // AH=40h: bytes that reach the file before the failure
    uint8_t allowed = 0;    // Critical: the answers DOS allows (INT 24h AH bits 3..5)
};

// ---- DOS's state, by service

// The files (dos_disks.cpp): drives, the file tree, the handles, the DTA.
struct DosFilesState {
    char currentDrive = 'C';
    std::array<DriveState, 26> drives{};
    std::map<std::string, NodePtr> nodes;  // "C:\DIR\FILE.EXT"
    uint64_t nodeSeq = 0;
    uint64_t uniqueTries = 0;  // names INT 21h AH=5Ah has tried since Reset
    std::array<Handle, HandleCount> handles{};
    pc::FarPtr dta{PspDefaultDta, PspSeg};
};
extern DosFilesState dosFiles;
// Drives A: and C: with no files, current C:\; the five standard handles.
void ResetDosFiles();

// The processes (dos_process.cpp): the version, the break flag, the last
// error, the current PSP, and the environment and command tail of the
// program's own PSP.
struct DosProcessesState {
    uint8_t dosMajor = 5, dosMinor = 0;
    uint16_t extError = 0;  // the last failed call's error (AH=59h's AX)
    uint16_t extClass = 0;  // its class and action (BX), locus (CH)
    uint8_t extLocus = 0;
    bool dosBreak = false;
    uint16_t currentPsp = PspSeg;
    std::vector<std::pair<std::string, std::string>> env;
    std::string programPath = "C:\\PROGRAM.EXE";
    std::string commandTail;
};
extern DosProcessesState dosProcesses;
// DOS's data, the MCB chain, the default environment and the program's PSP.
void ResetDosProcesses();

// The faults the tests inject and the calls counted (dos_faults.cpp).
struct DosFaultsState {
    std::vector<DosFault> faults;
    std::array<int, 256> dosCalls{};
    std::vector<DosCall> dosLog;
};
extern DosFaultsState dosFaults;
void ResetDosFaults();

inline void Ok(Regs& r) { r.flags &= (uint16_t)~pc::FlagCarry; }
inline void Fail(Regs& r, uint16_t e) {
    r.flags |= pc::FlagCarry;
    r.ax = e;
    dosProcesses.extError = e;  // DOS keeps it for AH=59h; successful calls leave it
    dosProcesses.extClass = 0;
    dosProcesses.extLocus = 0;
}

inline uint8_t* MemoryAt(uint32_t linear) { return &memory.mem[linear & 0xFFFFF]; }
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
void CurrentDirectory(Regs& r, const DosService& s);

// ---- process services (dos_process.cpp)

uint16_t Resize(uint16_t block, uint16_t size, uint16_t& largest);
// Marks the block free, as DOS does: free neighbours are joined only when a
// later allocation or resize walks over them.
uint16_t Free(uint16_t block);
void WritePsp(uint16_t seg, uint16_t parent, uint16_t env, uint16_t end);
// The program's environment block and PSP from dosProcesses (rebuilt whenever a test changes them).
void BuildEnvironment();
void BuildPsp();
void RestoreExitVectors();
// Ends the program as DOS does: its handles closed, INT 22h..24h back.
void Terminate(End e, const std::string& detail);
// The process functions' handlers (AH=31h, 49h, 4Ah, 4Ch).
void KeepResident(Regs& r, const DosService& s);
void FreeBlock(Regs& r, const DosService& s);
void ResizeBlock(Regs& r, const DosService& s);
void Exit(Regs& r, const DosService& s);

// ---- faults (dos_faults.cpp)

uint8_t Critical(uint8_t code, char drive, DiskAccess access, uint8_t allowed);
// 0, or the error of a call that reached a drive which cannot do what it asks.
uint16_t ReachDrive(char drive, DiskAccess access);
void FailInjected(Regs& r, const DosFunction* f, uint16_t e);
void WriteThenFail(Regs& r, const DosService& s, const DosFault& f);

}  // namespace sim::detail
