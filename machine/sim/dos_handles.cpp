// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated DOS's file handles: INT 21h's create (3Ch, 5Ah, 5Bh),
// open, close, read, write and seek, and the handles the tests count.
#include <stdint.h>

#include <algorithm>
#include <string>

#include "machine/sim/sim.h"
#include "machine/sim/sim_dos.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

namespace {

// Serves the DOS calls that work through a handle number, over one shared table, dosFiles.handles,
// in which a slot whose dev is Dev::None is free. Creating and opening check the name and its
// directory, take the lowest free slot from 5 up and fill it with the file's node, drive, position
// and mode; the later calls find the slot again through GetHandle. Failures leave through Fail
// with a DOS error code, and the checks stand before the changes, so a refused call leaves the
// file and the table as they were. Two handles on one file share its node but have positions of
// their own.
int FreeHandle() {
    for (int h = 5; h < HandleCount; ++h)
        if (dosFiles.handles[h].dev == Dev::None) return h;
    return -1;
}

}  // namespace

// Nullptr stands for a number past the table as well as for a free slot, so callers need one test
// for both. Numbers below 5 pass when their slot is in use, though FreeHandle does not give them
// out.
Handle* GetHandle(uint16_t h) {
    if (h >= HandleCount || dosFiles.handles[h].dev == Dev::None) return nullptr;
    return &dosFiles.handles[h];
}

namespace {

// AH=3Ch, 5Bh and (through it) 5Ah.
void CreateFile(Regs& r, const DosService& s, bool newOnly) {
    if (!SegOk(r.ds, r, "DS")) return;
    Path p;
    if (!NamedPath(r, false, p)) return;
    if (p.parts.empty()) return Fail(r, DosErrAccess);
    if (!ParentReached(r, p)) return;
    std::string key = Key(p);
    NodePtr n = Find(key);
    if (n && n->dir) return Fail(r, DosErrAccess);
    if (n && newOnly) return Fail(r, DosErrExists);
    if (n && (n->attr & 1)) return Fail(r, DosErrAccess);
    // The slot is found before the file is touched: when none is left, an existing file must keep
    // its contents.
    int h = FreeHandle();
    if (h < 0) return Fail(r, DosErrNoHandles);
    if (uint16_t e = ReachDrive(p.drive, s.function.access())) return Fail(r, e);
    // An existing file is emptied in its own node, so other handles on it see the change and its
    // attributes stay; CX counts for a new file alone.
    if (n) {
        n->data.clear();
    } else {
        // The mask drops the volume label and directory bits: CX=3Fh gives attributes 27h.
        n = NewNode(key, false, (uint8_t)(r.cx & 0x27));
    }
    // Mode 2 is reading and writing whatever the attributes say, so a file created read-only can
    // still be filled through this handle.
    dosFiles.handles[h] = Handle{Dev::File, n, p.drive, 0, 2};
    r.ax = (uint16_t)h;
}

}  // namespace

void Create(Regs& r, const DosService& s) { CreateFile(r, s, false); }

void CreateNew(Regs& r, const DosService& s) { CreateFile(r, s, true); }

void Open(Regs& r, const DosService&) {
    if (!SegOk(r.ds, r, "DS")) return;
    // The low three bits are the access (0 read, 1 write, 2 both); the sharing bits above them are
    // ignored, so AL=42h opens with mode 2.
    uint8_t mode = r.al & 7;
    if (mode > 2) return Fail(r, DosErrAccessCode);
    Path p;
    if (!NamedPath(r, false, p)) return;
    if (!ParentReached(r, p)) return;
    if (p.parts.empty()) return Fail(r, DosErrAccess);
    NodePtr n = Find(Key(p));
    if (!n) return Fail(r, DosErrNotFound);
    if (n->dir) return Fail(r, DosErrAccess);
    if ((n->attr & 1) && mode != 0) return Fail(r, DosErrAccess);
    int h = FreeHandle();
    if (h < 0) return Fail(r, DosErrNoHandles);
    dosFiles.handles[h] = Handle{Dev::File, n, p.drive, 0, mode};
    r.ax = (uint16_t)h;
}

void Close(Regs& r, const DosService&) {
    if (!GetHandle(r.bx)) return Fail(r, DosErrHandle);
    dosFiles.handles[r.bx] = Handle{};
}

void Read(Regs& r, const DosService& s) {
    Handle* h = GetHandle(r.bx);
    if (!h) return Fail(r, DosErrHandle);
    if (h->dev == Dev::ConIn) return Unmodelled("INT 21h AH=3Fh: reading the console, handle ", r.bx);
    if (h->dev != Dev::File) {
        r.ax = 0;
        return;
    }
    if (h->mode == 1) return Fail(r, DosErrAccess);
    if (!SegOk(r.ds, r, "DS")) return;
    if (uint16_t e = ReachDrive(h->drive, s.function.access())) return Fail(r, e);
    const auto& data = h->node->data;
    uint32_t n = 0;
    // At or past the end n stays 0, which is a success with AX=0. With 10 bytes in the file,
    // position 8 and CX=5, 2 bytes are read.
    if (h->pos < data.size()) n = (uint32_t)std::min<size_t>(r.cx, data.size() - h->pos);
    // A negative shortLimit means no limit. Otherwise the transfer is cut to it and still
    // succeeds, and the position moves by the bytes read, not by CX.
    if (s.shortLimit >= 0) n = std::min<uint32_t>(n, (uint32_t)s.shortLimit);
    if (n) WriteBytes(r.ds, r.dx, data.data() + h->pos, n);
    h->pos += n;
    r.ax = (uint16_t)n;
}

void Write(Regs& r, const DosService& s) {
    Handle* h = GetHandle(r.bx);
    if (!h) return Fail(r, DosErrHandle);
    if (h->dev == Dev::ConOut || h->dev == Dev::Null) {
        if (r.cx && !SegOk(r.ds, r, "DS")) return;
        if (h->dev == Dev::ConOut)
            for (uint32_t i = 0; i < r.cx; ++i) Teletype(*Addr(r.ds, r.dx + i));
        r.ax = r.cx;
        return;
    }
    if (h->dev != Dev::File) return Fail(r, DosErrAccess);
    if (h->mode == 0) return Fail(r, DosErrAccess);
    if (r.cx && !SegOk(r.ds, r, "DS")) return;
    if (uint16_t e = ReachDrive(h->drive, s.function.access())) return Fail(r, e);
    FileNode& f = *h->node;
    uint64_t limit = MaxSize(h->drive, f);
    if (r.cx == 0) {  // DOS sets the file's size to the position
        // At position 4 a file of 10 bytes is cut to 4. Growth stops at limit, but a file already
        // larger than limit is not cut down by it.
        uint64_t size = std::min<uint64_t>(h->pos, std::max<uint64_t>(limit, f.data.size()));
        f.data.resize(size);
        r.ax = 0;
        return;
    }
    uint64_t want = r.cx;
    if (s.shortLimit >= 0) want = std::min<uint64_t>(want, (uint64_t)s.shortLimit);
    // A full drive is no error, AX just falls short of CX: with limit 100, position 98 and CX=5, 2
    // bytes are written. The test keeps the unsigned difference from wrapping when the position is
    // past limit.
    uint64_t room = limit > h->pos ? limit - h->pos : 0;
    uint32_t n = (uint32_t)std::min(want, room);
    if (n) {
        // After a seek past the end, this also fills the gap before the position with zeros.
        if (f.data.size() < h->pos + n) f.data.resize(h->pos + n);
        ReadBytes(r.ds, r.dx, f.data.data() + h->pos, n);
        h->pos += n;
    }
    r.ax = (uint16_t)n;
}

void Seek(Regs& r, const DosService&) {
    if (r.al > 2) return Fail(r, DosErrFunction);
    Handle* h = GetHandle(r.bx);
    if (!h) return Fail(r, DosErrHandle);
    uint32_t pos = 0;
    if (h->dev == Dev::File) {
        uint32_t base = r.al == 0 ? 0 : r.al == 1 ? h->pos : (uint32_t)h->node->data.size();
        // The sum wraps at 32 bits, which is how negative offsets work: from the end of a file of
        // 100 bytes, CX:DX=FFFF:FFFEh gives position 98.
        pos = base + ((uint32_t)r.cx << 16 | r.dx);
        h->pos = pos;
    }
    r.ax = (uint16_t)pos;
    r.dx = (uint16_t)(pos >> 16);
}

// Eight capital letters, no extension, as FreeDOS, DOSBox and DOSBox-X make them.
std::string UniqueCandidate(uint64_t n) {
    std::string name(8, 'A');
    uint64_t v = 0x2F3A41B7ull + n;
    // Writes v in base 26 from the last letter back, so neighbouring values of n give different
    // names.
    for (int i = 7; i >= 0; --i, v /= 26) name[(size_t)i] = (char)('A' + v % 26);
    return name;
}

// INT 21h AH=5Ah: DS:DX holds a directory ("" for the current one, else
// ending in '\') and room for 13 more bytes; DOS appends names it makes up
// until one is free there, creates that file as create-new does and leaves
// the whole name at DS:DX.
void CreateUnique(Regs& r, const DosService& s) {
    if (!SegOk(r.ds, r, "DS")) return;
    std::string dir = ReadAsciiz(r.ds, r.dx);
    // A ':' is left as it is, since "C:" means the drive's current directory and "C:\" its root.
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
    const uint16_t cx = r.cx;
    for (;;) {
        // The counter lives in dosFiles and moves on with each try, so a later call does not start
        // again at names already used.
        WriteAsciiz(r.ds, r.dx, dir + UniqueCandidate(dosFiles.uniqueTries++));
        r.cx = cx;
        CreateFile(r, s, true);
        // Only a name that exists leads to another try, with the carry cleared first; success or a
        // different error ends the loop.
        if (!(r.flags & pc::FlagCarry) || r.ax != DosErrExists) break;
        r.flags &= (uint16_t)~pc::FlagCarry;
    }
    if (r.flags & pc::FlagCarry) WriteAsciiz(r.ds, r.dx, dir);
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

std::string UniqueName(uint64_t n) { return UniqueCandidate(n); }

int OpenHandles() {
    int n = 0;
    for (int h = 5; h < HandleCount; ++h)
        if (dosFiles.handles[h].dev != Dev::None) ++n;
    return n;
}

}  // namespace sim
