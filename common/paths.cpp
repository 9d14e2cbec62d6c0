// SPDX-License-Identifier: GPL-3.0-or-later
// The environment and paths: the DOS version and own PSP, environment
// variables, the program's own path, searching a path list, splitting a
// path and DOS's canonical name of one.
#include "common/bios_call.h"
#include "common/console.h"
#include "machine/pc_layout.h"  // PspEnvironment

using namespace console;

uint16_t DosVersion() {
    Call(Svc(0x21, 0x3000));  // INT 21h AH=30h: DOS version
    return (uint16_t)(regs.al << 8 | regs.ah);
}

uint16_t OwnPsp() {
    Call(Svc(0x21, 0x6200));  // INT 21h AH=62h: current PSP
    return regs.bx;
}

namespace {
constexpr uint16_t EnvLimit = 32768;  // no environment block is larger

// The NUL-terminated text at env:off into out, at most MaxText characters and
// never past the environment's limit.
void CopyEnvText(uint16_t env, uint16_t off, char* out) {
    int n = 0;
    while (n < MaxText && off < EnvLimit) {
        uint8_t c = pc::Peek8(env, off++);
        if (!c) break;
        out[n++] = (char)c;
    }
    out[n] = 0;
}
}  // namespace

void GetEnvVar(const char* name, char* out) {
    char key[32];
    int n = 0;
    for (; name[n] && n < 31; ++n) {
        char c = name[n];
        key[n] = (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
    }
    key[n] = 0;
    out[0] = 0;
    uint16_t env = pc::Peek16(OwnPsp(), PspEnvironment);
    uint16_t off = 0;
    while (off < EnvLimit && pc::Peek8(env, off) != 0) {
        int i = 0;
        while (i < n && pc::Peek8(env, (uint16_t)(off + i)) == (uint8_t)key[i]) ++i;
        if (i == n && pc::Peek8(env, (uint16_t)(off + n)) == '=') {
            CopyEnvText(env, (uint16_t)(off + n + 1), out);
            return;
        }
        while (off < EnvLimit && pc::Peek8(env, off) != 0) ++off;
        ++off;
    }
}

// INT 21h AX=4300h: get attributes; true for neither a directory nor a volume label.
static bool IsPlainFile(const char* name) {
    PrepareAt(0x4300, name);
    DosTry();
    if (regs.flags & pc::FlagCarry) return false;
    return (regs.cx & 0x18) == 0;
}

bool EntryExists(const char* name) {
    PrepareAt(0x4300, name);  // INT 21h AX=4300h: get attributes
    return DosTry();
}

void SearchPath(const char* name, const char* list, char* out) {
    out[0] = 0;
    int nameLen = TextLength(name);
    // A name longer than a file variable holds would come back cut short,
    // naming another file: such a candidate is not taken.
    if (nameLen <= MaxFileName && IsPlainFile(name)) {
        CopyText(out, name, MaxFileName);
        return;
    }
    int i = 0;
    while (list[i]) {
        char candidate[MaxText + 1];
        int n = 0;
        while (list[i] && list[i] != ';') {
            if (n < MaxText) candidate[n++] = list[i];
            ++i;
        }
        if (list[i] == ';') ++i;
        if (n == 0) continue;  // an empty entry names no directory
        if (candidate[n - 1] != '\\' && candidate[n - 1] != ':' && n < MaxText) candidate[n++] = '\\';
        candidate[n] = 0;
        if (n + nameLen > MaxFileName) continue;  // would not fit a file name
        AppendText(candidate, name, MaxText);
        if (IsPlainFile(candidate)) {
            CopyText(out, candidate, MaxFileName);
            return;
        }
    }
}

void SplitPath(const char* path, PathParts& parts) {
    int len = TextLength(path);
    int nameStart = 0;
    for (int i = 0; i < len; ++i)
        if (path[i] == '\\' || path[i] == ':') nameStart = i + 1;
    int dot = nameStart;
    while (dot < len && path[dot] != '.') ++dot;
    int i, n;
    for (i = 0, n = 0; i < nameStart && n < 67; ++i) parts.dir[n++] = path[i];
    parts.dir[n] = 0;
    for (i = nameStart, n = 0; i < dot && n < 8; ++i) parts.name[n++] = path[i];
    parts.name[n] = 0;
    for (i = dot, n = 0; i < len && n < 4; ++i) parts.ext[n++] = path[i];
    parts.ext[n] = 0;
}

void OwnProgramPath(char* out) {
    out[0] = 0;
    if ((DosVersion() >> 8) < 3) return;
    uint16_t env = pc::Peek16(OwnPsp(), PspEnvironment);
    // The variables end with an empty one; then a word count, then the path.
    uint16_t off = 0;
    if (pc::Peek8(env, 0) != 0) {
        while (off < EnvLimit && !(pc::Peek8(env, off) == 0 && pc::Peek8(env, (uint16_t)(off + 1)) == 0)) ++off;
        if (off >= EnvLimit) return;
        ++off;
    }
    CopyEnvText(env, (uint16_t)(off + 3), out);
}

bool TrueName(const char* path, char* out) {
    pc::FarPtr in = pc::Far(path);
    pc::FarPtr o = pc::Far(out);
    Prepare(0x6000);  // INT 21h AH=60h: canonical name of DS:SI into ES:DI
    regs.ds = in.seg;
    regs.si = in.off;
    regs.es = o.seg;
    regs.di = o.off;
    out[0] = 0;
    DosTry();
    if (regs.flags & pc::FlagCarry) {
        out[0] = 0;
        return false;
    }
    out[127] = 0;
    return true;
}
