// SPDX-License-Identifier: GPL-3.0-or-later
// DOS files: open, create, read and write (near and far), seek, size, close,
// delete and rename, the I/O status, and the free space of the drive.
#include "common/bios_call.h"
#include "common/console.h"

using namespace console;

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

void CreateUniqueFile(FileVar& f, const char* dir) {
    OpenWith(f, dir, 0x5A00);  // INT 21h AH=5Ah: DOS appends the name it makes up
}

static bool NotOpen(const FileVar& f) {
    if (f.open) return false;
    ioStatus = IoNotOpen;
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
        ioStatus = ah == 0x3F ? IoShortRead : IoShortWrite;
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
    uint16_t s = ioStatus;
    ioStatus = 0;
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
