// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the simulated DOS: what its files (dos.cpp, dos_files.cpp,
// dos_process.cpp, dos_faults.cpp) share and call of each other.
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
    Machine& m = M();  // DOS keeps it for AH=59h; successful calls leave it
    m.extError = e;
    m.extClass = 0;
    m.extLocus = 0;
}

inline uint8_t* Lin(uint32_t linear) { return &M().mem[linear & 0xFFFFF]; }
inline uint32_t L(uint16_t seg, uint16_t off = 0) { return (uint32_t)seg * 16 + off; }

// ---- disk files (dos_files.cpp)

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
uint64_t FreeClusters(char d);

// A buffer's segment must be a real one (a fault ends the run otherwise).
bool SegOk(uint16_t seg, const Regs& r, const char* reg);
std::string ReadAsciiz(uint16_t seg, uint16_t off);
void WriteAsciiz(uint16_t seg, uint16_t off, const std::string& s);
Handle* GetHandle(uint16_t h);

void Create(Regs& r, bool newOnly);
void Open(Regs& r);
void Read(Regs& r, int shortLimit);
void Write(Regs& r, int shortLimit);
void Seek(Regs& r);
void Delete(Regs& r);
void CreateUnique(Regs& r);
void Rename(Regs& r);
void Attributes(Regs& r);

// ---- process services (dos_process.cpp)

uint16_t Resize(uint16_t block, uint16_t size, uint16_t& largest);
// Marks the block free, as DOS does: free neighbours are joined only when a
// later allocation or resize walks over them.
uint16_t Free(uint16_t block);
void WritePsp(uint16_t seg, uint16_t parent, uint16_t env, uint16_t end);

// ---- faults (dos_faults.cpp)

void Terminate(End e, const std::string& detail);
uint8_t Critical(uint8_t code, char drive, bool writing, uint8_t area, uint8_t allowed);
// 0, or the error of a call that touched a drive which cannot do it.
uint16_t Touch(char drive, bool writing, uint8_t area = CritAreaDirectory);
bool Writes(uint8_t ah);
uint8_t AreaOf(uint8_t ah);
void FailInjected(Regs& r, uint16_t e);
void WriteThenFail(Regs& r, const DosFault& f, int shortLimit);

}  // namespace sim::detail
