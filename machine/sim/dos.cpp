// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated PC's DOS: INT 21h as a table of its functions, one row each,
// with the handlers of those that are neither files (dos_handles.cpp,
// dos_names.cpp) nor memory (dos_process.cpp); the injected faults
// (dos_faults.cpp) applied on the way in; and DOS's state after sim::Reset.
#include <stdio.h>

#include <algorithm>

#include "machine/sim/sim.h"
#include "machine/sim/sim_dos.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

void ResetDos() {
    ResetDosFaults();
    ResetDosFiles();
    ResetDosProcesses();
}

namespace {

// ---- the handlers of the functions that are not files

void SelectDisk(Regs& r, const DosService&) {
    if (DrivePresent((char)('A' + r.dl))) dosFiles.currentDrive = (char)('A' + r.dl);
    r.al = 5;
}

void CurrentDisk(Regs& r, const DosService&) { r.al = (uint8_t)(dosFiles.currentDrive - 'A'); }

void SetDta(Regs& r, const DosService&) { dosFiles.dta = pc::FarPtr{r.dx, r.ds}; }

void SetVector(Regs& r, const DosService&) { pc::SetVector(r.al, pc::FarPtr{r.dx, r.ds}); }

void GetDta(Regs& r, const DosService&) {
    r.es = dosFiles.dta.seg;
    r.bx = dosFiles.dta.off;
}

void Version(Regs& r, const DosService&) {
    r.al = dosProcesses.dosMajor;
    r.ah = dosProcesses.dosMinor;
    r.bx = 0xFF00;
    r.cx = 0;
}

// AL=00h/01h the Ctrl+Break flag, 05h the boot drive, 06h the true version.
void BreakFlagAndVersion(Regs& r, const DosService&) {
    switch (r.al) {
    case 0x00: r.dl = dosProcesses.dosBreak ? 1 : 0; break;
    case 0x01: dosProcesses.dosBreak = r.dl != 0; break;
    case 0x05: r.dl = 3; break;
    case 0x06: r.bl = dosProcesses.dosMajor, r.bh = dosProcesses.dosMinor, r.dx = 0; break;
    default: r.al = 0xFF;
    }
}

void InDosAddress(Regs& r, const DosService&) {
    r.es = DosSeg;
    r.bx = SdaOff + SdaInDos;
}

void GetVector(Regs& r, const DosService&) {
    pc::FarPtr v = pc::GetVector(r.al);
    r.es = v.seg;
    r.bx = v.off;
}

void FreeSpace(Regs& r, const DosService& s) {
    char d = r.dl ? (char)('A' + r.dl - 1) : dosFiles.currentDrive;
    if (!DrivePresent(d) || ReachDrive(d, s.function.access())) {
        r.ax = 0xFFFF;
        return;
    }
    const DriveState& ds = Drive(d);
    r.ax = ds.sectorsPerCluster;
    r.bx = (uint16_t)std::min<uint64_t>(FreeClusters(d), 0xFFFF);
    r.cx = ds.bytesPerSector;
    r.dx = (uint16_t)std::min<uint32_t>(ds.capacityClusters, 0xFFFF);
}

void NoSuchSubfunction(Regs& r, const DosService&) { Fail(r, DosErrFunction); }

void SetPsp(Regs& r, const DosService&) { dosProcesses.currentPsp = r.bx; }

void GetPsp(Regs& r, const DosService&) { r.bx = dosProcesses.currentPsp; }

void ListOfLists(Regs& r, const DosService&) {
    r.es = DosSeg;
    r.bx = LolOff;
}

void ExtendedError(Regs& r, const DosService&) {
    if (r.bx != 0) return Unmodelled("INT 21h AH=59h: BX=", r.bx);
    r.ax = dosProcesses.extError;
    r.bx = dosProcesses.extClass;
    r.cx = (uint16_t)(dosProcesses.extLocus << 8);
}

void SwappableDataArea(Regs& r, const DosService&) {
    r.ds = DosSeg;
    r.si = SdaOff;
    r.cx = 0x80;  // bytes to swap while in DOS
    r.dx = 0x1A;  // bytes to swap always
}

// The extended error from the parameter list at DS:DX.
void SetExtendedError(Regs& r, const DosService&) {
    if (!SegOk(r.ds, r, "DS")) return;
    auto word = [&](uint16_t at) {
        return (uint16_t)(*Addr(r.ds, (uint16_t)(r.dx + at)) | *Addr(r.ds, (uint16_t)(r.dx + at + 1)) << 8);
    };
    dosProcesses.extError = word(0);
    dosProcesses.extClass = word(2);
    dosProcesses.extLocus = (uint8_t)(word(4) >> 8);
}

constexpr Reports Carry = Reports::Carry, NoCarry = Reports::Nothing;
constexpr Writes None = Writes::Nothing, Dir = Writes::Directory, Data = Writes::FileData;
constexpr uint8_t InDir = CritAreaDirectory, InData = CritAreaData;

// Every INT 21h function the machine models.  A function with Reports::Carry
// has the carry cleared before its handler runs; the handler sets it only
// through Fail.  The writing and the area are what INT 24h hears of a
// critical error in the call, whether the drive raises it (ReachDrive with
// the row's access) or a test injects it (sim::CriticalOnCall); looking a
// name up first reads the directory (LookUp).
constexpr DosFunction Functions[] = {
    // AH    AL     name                                 failure  writes area    handler
    {0x0E, AnyAl, "select disk",                         NoCarry, None, InDir,  SelectDisk},
    {0x19, AnyAl, "get current disk",                    NoCarry, None, InDir,  CurrentDisk},
    {0x1A, AnyAl, "set disk transfer address",           NoCarry, None, InDir,  SetDta},
    {0x25, AnyAl, "set interrupt vector",                NoCarry, None, InDir,  SetVector},
    {0x2F, AnyAl, "get disk transfer address",           NoCarry, None, InDir,  GetDta},
    {0x30, AnyAl, "get DOS version",                     NoCarry, None, InDir,  Version},
    {0x31, AnyAl, "keep resident",                       NoCarry, None, InDir,  KeepResident},
    {0x33, AnyAl, "Ctrl+Break flag, boot drive, version",NoCarry, None, InDir,  BreakFlagAndVersion},
    {0x34, AnyAl, "get InDOS flag address",              NoCarry, None, InDir,  InDosAddress},
    {0x35, AnyAl, "get interrupt vector",                NoCarry, None, InDir,  GetVector},
    {0x36, AnyAl, "get free disk space",                 Reports::AxFFFFh, None, InDir, FreeSpace},
    {0x3C, AnyAl, "create file",                         Carry,   Dir,  InDir,  Create},
    {0x3D, AnyAl, "open file",                           Carry,   None, InDir,  Open},
    {0x3E, AnyAl, "close file",                          Carry,   Dir,  InDir,  Close},
    {0x3F, AnyAl, "read file",                           Carry,   None, InData, Read},
    {0x40, AnyAl, "write file",                          Carry,   Data, InData, Write},
    {0x41, AnyAl, "delete file",                         Carry,   Dir,  InDir,  Delete},
    {0x42, AnyAl, "move file pointer",                   Carry,   None, InDir,  Seek},
    {0x43, 0x00,  "get file attributes",                 Carry,   None, InDir,  GetAttributes},
    {0x43, 0x01,  "set file attributes",                 Carry,   Dir,  InDir,  SetAttributes},
    {0x43, AnyAl, "file attributes: no such subfunction",Carry,   None, InDir,  NoSuchSubfunction},
    {0x47, AnyAl, "get current directory",               Carry,   None, InDir,  CurrentDirectory},
    {0x49, AnyAl, "free memory block",                   Carry,   None, InDir,  FreeBlock},
    {0x4A, AnyAl, "resize memory block",                 Carry,   None, InDir,  ResizeBlock},
    {0x4C, AnyAl, "exit",                                NoCarry, None, InDir,  Exit},
    {0x50, AnyAl, "set PSP",                             NoCarry, None, InDir,  SetPsp},
    {0x51, AnyAl, "get PSP",                             NoCarry, None, InDir,  GetPsp},
    {0x52, AnyAl, "get list of lists",                   NoCarry, None, InDir,  ListOfLists},
    {0x56, AnyAl, "rename file",                         Carry,   Dir,  InDir,  Rename},
    {0x59, AnyAl, "get extended error",                  NoCarry, None, InDir,  ExtendedError},
    {0x5A, AnyAl, "create unique file",                  Carry,   Dir,  InDir,  CreateUnique},
    {0x5B, AnyAl, "create new file",                     Carry,   Dir,  InDir,  CreateNew},
    {0x5D, 0x06,  "get swappable data area",             Carry,   None, InDir,  SwappableDataArea},
    {0x5D, 0x0A,  "set extended error",                  Carry,   None, InDir,  SetExtendedError},
    {0x60, AnyAl, "canonical file name",                 Carry,   None, InDir,  TrueName},
    {0x62, AnyAl, "get PSP",                             NoCarry, None, InDir,  GetPsp},
};

}  // namespace

const DosFunction* DosFunctionFor(uint8_t ah, uint8_t al) {
    const DosFunction* anyAl = nullptr;
    for (const DosFunction& f : Functions) {
        if (f.ah != ah) continue;
        if (f.al == al) return &f;
        if (f.al == AnyAl) anyAl = &f;
    }
    return anyAl;
}

void DosInt(Regs& r) {
    const DosFunction* function = DosFunctionFor(r.ah, r.al);
    int count = ++dosFaults.dosCalls[r.ah];
    dosFaults.dosLog.push_back({r.ah, count});
    int shortLimit = -1;
    bool failsAfter = false;
    DosFault after{};
    for (const DosFault& f : dosFaults.faults) {
        if (f.ah != r.ah || (f.nth != 0 && f.nth != count)) continue;
        if (f.writtenFirst >= 0) {
            failsAfter = true;
            after = f;
            continue;
        }
        switch (f.kind) {
        case FaultKind::Error: return FailInjected(r, function, f.value);
        case FaultKind::Critical:
            // ignore and retry let the call run (the disk answers the second time)
            if (Critical((uint8_t)f.value, dosFiles.currentDrive, function ? function->access() : LookUp, f.allowed) ==
                CritFail)
                return FailInjected(r, function, DosErrFail);
            if (run.pending) return;
            break;
        case FaultKind::ShortWrite:
        case FaultKind::ShortRead: shortLimit = f.value; break;
        case FaultKind::Break:
            BiosBreak();
            KbPush(0x0000);
            break;
        }
    }
    if (!function) {
        for (const DosFunction& f : Functions)
            if (f.ah == r.ah) {
                char what[32];
                snprintf(what, sizeof what, "INT 21h AH=%02Xh: AL=", r.ah);
                return Unmodelled(what, r.al);
            }
        return Unmodelled("INT 21h AH=", r.ah);
    }
    if (function->reports == Reports::Carry) Ok(r);
    const DosService service{*function, shortLimit};
    if (failsAfter && function->handler == Write) return WriteThenFail(r, service, after);
    function->handler(r, service);
}

}  // namespace sim::detail
