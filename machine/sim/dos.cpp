// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated PC's DOS: INT 21h, dispatched to the disk files
// (dos_files.cpp), the process services (dos_process.cpp) and the faults
// (dos_faults.cpp), and DOS's state after sim::Reset.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "machine/sim/sim.h"
#include "machine/sim/sim_dos.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

void DosReset() {
    Machine& m = M();
    Drive('C') = DriveState{true, false, false, "", 8, 512, 16000};
    Drive('A') = DriveState{true, false, false, "", 1, 512, 2847};
    m.env = {{"COMSPEC", "C:\\COMMAND.COM"}, {"PATH", "C:\\DOS"}, {"PROMPT", "$P$G"}};
    m.handles[0] = Handle{Dev::ConIn, nullptr, 0, 0, 0};
    m.handles[1] = Handle{Dev::ConOut, nullptr, 0, 0, 1};
    m.handles[2] = Handle{Dev::ConOut, nullptr, 0, 0, 1};
    m.handles[3] = Handle{Dev::Null, nullptr, 0, 0, 2};
    m.handles[4] = Handle{Dev::Null, nullptr, 0, 0, 1};

    // DOS's data: the list of lists and the swappable data area
    SetWord(L(DosSeg, (uint16_t)(LolOff + LolFirstMcb)), FirstMcbSeg);
    SetWord(L(DosSeg, LolOff + LolFirstUmb), 0xFFFF);  // no upper memory chain
    // the chain: DOS, COMMAND.COM and its environment, free, our environment, us
    sim::WriteMcb(0x0800, McbNext, 0x0008, 0x00FF, "SC");
    sim::WriteMcb(0x0900, McbNext, ComspecPsp, 0x00FF, "COMMAND");
    WritePsp(ComspecPsp, ComspecPsp, 0x0A01, 0x0A00);
    sim::WriteMcb(0x0A00, McbNext, ComspecPsp, 0x001F);
    sim::WriteMcb(0x0A20, McbNext, 0x0000, (uint16_t)(0x8DFF - 0x0A21));
    sim::WriteMcb(0x8DFF, McbNext, PspSeg, 0x00FF);
    sim::WriteMcb(0x8EFF, McbLast, PspSeg, (uint16_t)(0xA000 - PspSeg), "PROGRAM");
    BuildEnvironment();
    BuildPsp();
}

void DosInt(Regs& r) {
    Machine& m = M();
    int count = ++m.dosCalls[r.ah];
    m.dosLog.push_back({r.ah, count});
    int shortLimit = -1;
    bool failsAfter = false;
    DosFault after{};
    for (const DosFault& f : m.faults) {
        if (f.ah != r.ah || (f.nth != 0 && f.nth != count)) continue;
        if (f.writtenFirst >= 0) {
            failsAfter = true;
            after = f;
            continue;
        }
        switch (f.kind) {
        case FaultKind::Error: return FailInjected(r, f.value);
        case FaultKind::Critical:
            // ignore and retry let the call run (the disk answers the second time)
            if (Critical((uint8_t)f.value, m.currentDrive, Writes(r.ah), AreaOf(r.ah), f.allowed) == CritFail)
                return FailInjected(r, DosErrFail);
            if (m.pending) return;
            break;
        case FaultKind::ShortWrite:
        case FaultKind::ShortRead: shortLimit = f.value; break;
        case FaultKind::Break:
            BiosBreak();
            KbPush(0x0000);
            break;
        }
    }
    if (failsAfter && r.ah == 0x40) return WriteThenFail(r, after, shortLimit);
    switch (r.ah) {
    case 0x0E:
        if (DrivePresent((char)('A' + r.dl))) m.currentDrive = (char)('A' + r.dl);
        r.al = 5;
        break;
    case 0x19:
        r.al = (uint8_t)(m.currentDrive - 'A');
        break;
    case 0x1A:
        m.dta = pc::FarPtr{r.dx, r.ds};
        break;
    case 0x25:
        pc::SetVector(r.al, pc::FarPtr{r.dx, r.ds});
        break;
    case 0x2F:
        r.es = m.dta.seg;
        r.bx = m.dta.off;
        break;
    case 0x30:
        r.al = m.dosMajor;
        r.ah = m.dosMinor;
        r.bx = 0xFF00;
        r.cx = 0;
        break;
    case 0x31: {
        if (m.pending) return;
        uint16_t paras = std::max<uint16_t>(r.dx, 6), largest = 0;
        Resize(m.currentPsp, paras, largest);
        uint8_t code = r.al;
        EndRun(End::Resident);
        m.outcome.code = code;
        m.outcome.residentParagraphs = paras;
        for (int i = 0; i < 3; ++i)
            pc::SetVector((uint8_t)(0x22 + i), pc::FarPtr{Word(L(m.currentPsp, (uint16_t)(PspInt22 + i * 4))),
                                                         Word(L(m.currentPsp, (uint16_t)(PspInt22 + 2 + i * 4)))});
        return;
    }
    case 0x33:
        switch (r.al) {
        case 0x00: r.dl = m.dosBreak ? 1 : 0; break;
        case 0x01: m.dosBreak = r.dl != 0; break;
        case 0x05: r.dl = 3; break;
        case 0x06: r.bl = m.dosMajor, r.bh = m.dosMinor, r.dx = 0; break;
        default: r.al = 0xFF;
        }
        break;
    case 0x34:
        r.es = DosSeg;
        r.bx = SdaOff + SdaInDos;
        break;
    case 0x35: {
        pc::FarPtr v = pc::GetVector(r.al);
        r.es = v.seg;
        r.bx = v.off;
        break;
    }
    case 0x36: {
        char d = r.dl ? (char)('A' + r.dl - 1) : m.currentDrive;
        if (!DrivePresent(d)) {
            r.ax = 0xFFFF;
            break;
        }
        if (Touch(d, false)) {
            r.ax = 0xFFFF;
            break;
        }
        const DriveState& ds = Drive(d);
        r.ax = ds.sectorsPerCluster;
        r.bx = (uint16_t)std::min<uint64_t>(FreeClusters(d), 0xFFFF);
        r.cx = ds.bytesPerSector;
        r.dx = (uint16_t)std::min<uint32_t>(ds.capacityClusters, 0xFFFF);
        break;
    }
    case 0x3C: Create(r, false); break;
    case 0x3D: Open(r); break;
    case 0x3E:
        if (!GetHandle(r.bx)) return Fail(r, DosErrHandle);
        m.handles[r.bx] = Handle{};
        Ok(r);
        break;
    case 0x3F: Read(r, shortLimit); break;
    case 0x40: Write(r, shortLimit); break;
    case 0x41: Delete(r); break;
    case 0x42: Seek(r); break;
    case 0x43: Attributes(r); break;
    case 0x49:
        if (uint16_t e = Free(r.es)) return Fail(r, e);
        Ok(r);
        break;
    case 0x4A: {
        uint16_t largest = 0;
        uint16_t e = Resize(r.es, r.bx, largest);
        if (e == DosErrMemory) r.bx = largest;
        if (e) return Fail(r, e);
        Ok(r);
        break;
    }
    case 0x4C: {
        if (m.pending) return;
        uint8_t code = r.al;
        if (B(BdaBreak) & 0x80) {
            // A Ctrl+Break the BIOS still has flagged: DOS takes it as its own.
            B(BdaBreak) &= 0x7F;
            for (char c : std::string("^C\r\n")) Teletype((uint8_t)c);
            if (!Same(pc::GetVector(0x23), sim::StartupHandler(0x23))) code = 3;
        }
        Terminate(End::Exit, "");
        m.outcome.code = code;
        return;
    }
    case 0x50: m.currentPsp = r.bx; break;
    case 0x51:
    case 0x62: r.bx = m.currentPsp; break;
    case 0x56: Rename(r); break;
    case 0x52:
        r.es = DosSeg;
        r.bx = LolOff;
        break;
    case 0x5A: CreateUnique(r); break;
    case 0x5B: Create(r, true); break;
    case 0x59:
        if (r.bx != 0) return Unmodelled("INT 21h AH=59h: BX=", r.bx);
        r.ax = m.extError;
        r.bx = m.extClass;
        r.cx = (uint16_t)(m.extLocus << 8);
        break;
    case 0x5D:
        if (r.al == 0x0A) {  // set the extended error from the parameter list at DS:DX
            if (!SegOk(r.ds, r, "DS")) return;
            auto word = [&](uint16_t at) { return (uint16_t)(*Addr(r.ds, (uint16_t)(r.dx + at)) | *Addr(r.ds, (uint16_t)(r.dx + at + 1)) << 8); };
            m.extError = word(0);
            m.extClass = word(2);
            m.extLocus = (uint8_t)(word(4) >> 8);
            Ok(r);
            break;
        }
        if (r.al != 0x06) return Unmodelled("INT 21h AH=5Dh: AL=", r.al);
        r.ds = DosSeg;
        r.si = SdaOff;
        r.cx = 0x80;  // bytes to swap while in DOS
        r.dx = 0x1A;  // bytes to swap always
        Ok(r);
        break;
    case 0x60: {
        if (!SegOk(r.ds, r, "DS") || !SegOk(r.es, r, "ES")) return;
        Path p = Resolve(ReadAsciiz(r.ds, r.si), true);
        if (p.err) return Fail(r, p.err);
        WriteAsciiz(r.es, r.di, Key(p));
        Ok(r);
        break;
    }
    default:
        Unmodelled("INT 21h AH=", r.ah);
    }
}

}  // namespace sim::detail
