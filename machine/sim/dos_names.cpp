// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated DOS's functions on names: delete, rename, the attributes,
// the canonical name and the current directory.
#include "machine/sim/sim_dos.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

void Delete(Regs& r, const DosService& s) {
    if (!SegOk(r.ds, r, "DS")) return;
    Path p;
    if (!NamedPath(r, false, p)) return;
    if (!ParentReached(r, p)) return;
    NodePtr n = p.parts.empty() ? nullptr : Find(Key(p));
    if (!n) return Fail(r, DosErrNotFound);
    if (n->dir || (n->attr & 1)) return Fail(r, DosErrAccess);
    if (uint16_t e = ReachDrive(p.drive, s.function.access())) return Fail(r, e);
    dosFiles.nodes.erase(Key(p));
}

// INT 21h AH=56h: DS:DX names the file, ES:DI its new name, which may lie in
// another directory of the same drive but must not exist yet.  The file keeps
// its attributes, and its directory slot when it stays in its directory.
void Rename(Regs& r, const DosService& s) {
    if (!SegOk(r.ds, r, "DS") || !SegOk(r.es, r, "ES")) return;
    Path from, to;
    if (!NamedPath(r, false, from)) return;
    to = Resolve(ReadAsciiz(r.es, r.di), false);
    if (to.err) return Fail(r, to.err == DosErrDrive ? DosErrPath : to.err);
    if (to.drive != from.drive) return Fail(r, DosErrNotSameDevice);
    if (!ParentReached(r, from)) return;
    NodePtr n = from.parts.empty() ? nullptr : Find(Key(from));
    if (!n) return Fail(r, DosErrNotFound);
    if (n->dir) return Fail(r, DosErrAccess);
    if (!IsDirKey(ParentKey(to))) return Fail(r, DosErrPath);
    if (to.parts.empty() || Find(Key(to))) return Fail(r, DosErrAccess);
    if (uint16_t e = ReachDrive(from.drive, s.function.access())) return Fail(r, e);
    if (ParentKey(to) != ParentKey(from)) n->seq = ++dosFiles.nodeSeq;
    dosFiles.nodes.erase(Key(from));
    dosFiles.nodes[Key(to)] = n;
}

namespace {

// The file or directory DS:DX names, on a drive that answered the look-up;
// nullptr when the call has failed.
NodePtr NamedNode(Regs& r, Path& p) {
    if (!SegOk(r.ds, r, "DS")) return nullptr;
    if (!NamedPath(r, false, p)) return nullptr;
    if (!ParentReached(r, p)) return nullptr;
    NodePtr n = p.parts.empty() ? nullptr : Find(Key(p));
    if (!n) Fail(r, DosErrNotFound);
    return n;
}

}  // namespace

void GetAttributes(Regs& r, const DosService&) {
    Path p;
    NodePtr n = NamedNode(r, p);
    if (!n) return;
    r.cx = (uint16_t)(n->attr | (n->dir ? 0x10 : 0));
    r.ax = r.cx;
}

void SetAttributes(Regs& r, const DosService& s) {
    Path p;
    NodePtr n = NamedNode(r, p);
    if (!n) return;
    if (r.cx & 0xD8) return Fail(r, DosErrAccess);
    if (uint16_t e = ReachDrive(p.drive, s.function.access())) return Fail(r, e);
    n->attr = (uint8_t)(r.cx & 0x27);
}

// AH=60h: the canonical name of DS:SI at ES:DI.
void TrueName(Regs& r, const DosService&) {
    if (!SegOk(r.ds, r, "DS") || !SegOk(r.es, r, "ES")) return;
    Path p = Resolve(ReadAsciiz(r.ds, r.si), true);
    if (p.err) return Fail(r, p.err);
    WriteAsciiz(r.es, r.di, Key(p));
}


// AH=47h: drive DL's current directory (DL=0 the current drive, 1 A:) at
// DS:SI, without the drive and the leading '\'; DOS keeps it in memory, so
// the drive is not asked.
void CurrentDirectory(Regs& r, const DosService&) {
    char d = r.dl ? (char)('A' + r.dl - 1) : dosFiles.currentDrive;
    if (!DrivePresent(d)) return Fail(r, DosErrDrive);
    if (!SegOk(r.ds, r, "DS")) return;
    WriteAsciiz(r.ds, r.si, Drive(d).cwd);
}

}  // namespace sim::detail
