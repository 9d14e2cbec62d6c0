// The simulated PC's DOS: INT 21h over an in-memory file system, the PSP,
// the environment block and the memory control block chain.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "machine/sim/sim.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

namespace {

using pc::Regs;

constexpr uint16_t ErrFunction = 1, ErrNotFound = 2, ErrPath = 3, ErrNoHandles = 4, ErrAccess = 5,
                   ErrHandle = 6, ErrMcb = 7, ErrMemory = 8, ErrBlock = 9, ErrAccessCode = 12,
                   ErrDrive = 15, ErrCurrentDir = 16, ErrNotSameDevice = 17, ErrNoMoreFiles = 18, ErrExists = 80, ErrFail = 83;

constexpr int RetryLimit = 1000;     // critical-error retries before the run ends as Timeout
constexpr uint16_t LolOff = 0x26;    // list of lists at DosSeg:0026, first MCB at 0024
constexpr uint16_t SdaOff = 0x320;   // critical-error flag, then InDOS
constexpr uint16_t ComspecPsp = 0x0901;
constexpr uint16_t FileTime = 12 << 11;                        // 12:00:00
constexpr uint16_t FileDate = (14 << 9) | (1 << 5) | 1;        // 1994-01-01

void Ok(Regs& r) { r.flags &= (uint16_t)~pc::FlagCarry; }
void Fail(Regs& r, uint16_t e) {
    r.flags |= pc::FlagCarry;
    r.ax = e;
    Machine& m = M();  // DOS keeps it for AH=59h; successful calls leave it
    m.extError = e;
    m.extClass = 0;
    m.extLocus = 0;
}

uint8_t* Lin(uint32_t linear) { return &M().mem[linear & 0xFFFFF]; }
uint32_t L(uint16_t seg, uint16_t off = 0) { return (uint32_t)seg * 16 + off; }

// ---- paths ---------------------------------------------------------------------------

bool Normalize(const std::string& comp, bool wild, std::string& out) {
    std::string name, ext;
    bool dot = false;
    for (char c : comp) {
        auto u = (unsigned char)c;
        if (c == '.') {
            if (dot) return false;
            dot = true;
            continue;
        }
        if (u < 0x21 || strchr("\"+,:;<=>[]|\\/", c)) return false;
        if (!wild && (c == '*' || c == '?')) return false;
        char up = (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
        (dot ? ext : name) += up;
    }
    if (name.empty()) return false;
    if (name.size() > 8) name.resize(8);
    if (ext.size() > 3) ext.resize(3);
    out = ext.empty() ? name : name + "." + ext;
    return true;
}

struct Path {
    uint16_t err = 0;
    char drive = 'C';
    std::vector<std::string> parts;
};

bool DrivePresent(char d) { return d >= 'A' && d <= 'Z' && M().drives[d - 'A'].present; }
DriveState& Drive(char d) { return M().drives[d - 'A']; }

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == '\\' || c == '/') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

Path Resolve(const std::string& path, bool wildLast) {
    Machine& m = M();
    Path p;
    size_t i = 0;
    p.drive = m.currentDrive;
    if (path.size() >= 2 && path[1] == ':') {
        char d = path[0];
        if (d >= 'a' && d <= 'z') d = (char)(d - 32);
        p.drive = d;
        i = 2;
    }
    if (!DrivePresent(p.drive)) {
        p.err = ErrDrive;
        return p;
    }
    std::string rest = path.substr(i);
    if (rest.empty() && i == 0) {
        p.err = ErrPath;
        return p;
    }
    bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    if (!absolute && !Drive(p.drive).cwd.empty()) p.parts = Split(Drive(p.drive).cwd);
    std::vector<std::string> comps = Split(absolute ? rest.substr(1) : rest);
    if (!comps.empty() && comps.back().empty()) comps.pop_back();  // a trailing separator, or none
    for (size_t k = 0; k < comps.size(); ++k) {
        const std::string& c = comps[k];
        bool last = k + 1 == comps.size();
        if (c == ".") continue;
        if (c == "..") {
            if (p.parts.empty()) {
                p.err = ErrPath;
                return p;
            }
            p.parts.pop_back();
            continue;
        }
        std::string n;
        if (!Normalize(c, wildLast && last, n)) {
            p.err = last ? ErrNotFound : ErrPath;
            return p;
        }
        p.parts.push_back(n);
    }
    return p;
}

std::string Key(char drive, const std::vector<std::string>& parts, size_t n) {
    std::string k(1, drive);
    k += ":";
    if (n == 0) return k + "\\";
    for (size_t i = 0; i < n; ++i) k += "\\" + parts[i];
    return k;
}
std::string Key(const Path& p) { return Key(p.drive, p.parts, p.parts.size()); }
std::string ParentKey(const Path& p) { return Key(p.drive, p.parts, p.parts.empty() ? 0 : p.parts.size() - 1); }

std::string CwdKey(char drive) {
    const std::string& cwd = Drive(drive).cwd;
    return std::string(1, drive) + ":\\" + cwd;
}

NodePtr Find(const std::string& key) {
    auto it = M().nodes.find(key);
    return it == M().nodes.end() ? nullptr : it->second;
}

bool IsDirKey(const std::string& key) {
    if (key.size() == 3) return DrivePresent(key[0]);
    NodePtr n = Find(key);
    return n && n->dir;
}

std::string ParentOf(const std::string& key) {
    size_t b = key.rfind('\\');
    return b <= 2 ? key.substr(0, 3) : key.substr(0, b);
}

std::string BaseName(const std::string& key) { return key.substr(key.rfind('\\') + 1); }

std::vector<std::pair<std::string, NodePtr>> Children(const std::string& dirKey) {
    std::vector<std::pair<std::string, NodePtr>> out;
    for (const auto& [k, n] : M().nodes)
        if (k.size() > 3 && k[0] == dirKey[0] && ParentOf(k) == dirKey) out.push_back({k, n});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second->seq < b.second->seq; });
    return out;
}

NodePtr NewNode(const std::string& key, bool dir, uint8_t attr) {
    Machine& m = M();
    auto n = std::make_shared<FileNode>();
    n->dir = dir;
    n->attr = attr;
    n->seq = ++m.nodeSeq;
    m.nodes[key] = n;
    return n;
}

// ---- disk space ------------------------------------------------------------------------------

uint32_t ClusterBytes(char d) { return (uint32_t)Drive(d).sectorsPerCluster * Drive(d).bytesPerSector; }
uint64_t ClustersFor(char d, uint64_t size) { return (size + ClusterBytes(d) - 1) / ClusterBytes(d); }

uint64_t UsedClusters(char d) {
    uint64_t used = 0;
    for (const auto& [k, n] : M().nodes)
        if (k[0] == d && !n->dir) used += ClustersFor(d, n->data.size());
    return used;
}

uint64_t FreeClusters(char d) {
    uint64_t used = UsedClusters(d), cap = Drive(d).capacityClusters;
    return cap > used ? cap - used : 0;
}

// The largest size the file may grow to with the space left on its drive.
uint64_t MaxSize(char d, const FileNode& n) {
    return (ClustersFor(d, n.data.size()) + FreeClusters(d)) * ClusterBytes(d);
}

// ---- critical errors ------------------------------------------------------------------------------

// Ends the program as DOS does after an abort: its handles closed, the
// vectors 22h..24h back from its PSP (INT 1Bh, a BIOS vector, stays as it is).
void Terminate(End e, const std::string& detail) {
    Machine& m = M();
    EndRun(e, detail);
    for (int h = 5; h < HandleCount; ++h) m.handles[h] = Handle{};
    for (int i = 0; i < 3; ++i)
        pc::SetVector((uint8_t)(0x22 + i), pc::FarPtr{Word(L(m.currentPsp, (uint16_t)(0x0A + i * 4))),
                                                     Word(L(m.currentPsp, (uint16_t)(0x0C + i * 4)))});
}

// A critical error: INT 24h with AH = the allowed answers, the area and the
// direction, AL = the drive, DI = the code; DOS 3.1+ turns an answer that is
// not allowed into fail, and a fail that is not allowed into abort.  Returns
// ignore, retry or fail; an abort ends the run.
uint8_t Critical(uint8_t code, char drive, bool writing, uint8_t area, uint8_t allowed) {
    const char* what = code == 0 ? "Write protect error" : code == 2 ? "Not ready" : "Critical error";
    char msg[96];
    snprintf(msg, sizeof msg, "%s %s drive %c", what, writing ? "writing" : "reading", drive);
    pc::FarPtr v = pc::GetVector(0x24);
    pc::Regs r;
    pc::InitRegs(r);
    r.ah = (uint8_t)(allowed | area | (writing ? CritWriting : 0));
    r.al = (uint8_t)(drive - 'A');
    r.di = code;
    if (sim::Same(v, DefaultVectorOf(0x24))) {
        EndRun(End::CriticalPrompt, std::string(msg) + ", Abort, Retry, Fail?");
        return CritFail;
    }
    if (sim::Same(v, sim::StartupHandler(0x24))) {
        StartupCriticalHandler(r);
    } else if (const auto* h = HandlerAt(v)) {
        (*h)(r);
    } else {
        char where[64];
        snprintf(where, sizeof where, "INT 24h handler at %04X:%04X", v.seg, v.off);
        EndRun(End::Fault, std::string(where) + " (no host code given with sim::SetHandler)");
        return CritFail;
    }
    uint8_t answer = r.al;
    if ((answer == CritIgnore && !(allowed & CritIgnoreAllowed)) || (answer == CritRetry && !(allowed & CritRetryAllowed)))
        answer = CritFail;
    if (answer == CritFail && !(allowed & CritFailAllowed)) answer = CritAbort;
    if (answer > CritFail) answer = CritAbort;
    if (answer == CritAbort) {
        Terminate(End::Aborted, std::string(msg) + ": the handler's answer aborted the program");
        return CritFail;
    }
    return answer;
}

// 0, or the error of a call that touched a drive which cannot do it.
// An ignored error lets the call go on; a retry looks at the drive again.
uint16_t Touch(char drive, bool writing, uint8_t area = CritAreaDirectory) {
    DriveState& d = Drive(drive);
    for (int tries = 0; tries < RetryLimit; ++tries) {
        uint8_t code;
        if (d.notReady) code = 2;
        else if (writing && d.writeProtected) code = 0;
        else return 0;
        uint8_t answer = Critical(code, drive, writing, area, CritFailAllowed | CritRetryAllowed | CritIgnoreAllowed);
        if (answer == CritIgnore) return 0;
        if (answer == CritFail) return ErrFail;
    }
    EndRun(End::Timeout, "a critical error retried without end");
    return ErrFail;
}

// ---- buffers ---------------------------------------------------------------------------------------

bool SegOk(uint16_t seg, const Regs& r, const char* reg) {
    if (seg != 0) return true;
    char msg[120];
    snprintf(msg, sizeof msg, "INT 21h AH=%02Xh with %s=0: pass pc::Far(p).seg", r.ah, reg);
    EndRun(End::Fault, msg);
    return false;
}

std::string ReadAsciiz(uint16_t seg, uint16_t off) {
    std::string s;
    for (uint32_t i = 0; i < 128; ++i) {
        uint8_t c = *Addr(seg, off + i);
        if (!c) break;
        s += (char)c;
    }
    return s;
}

void WriteAsciiz(uint16_t seg, uint16_t off, const std::string& s) {
    WriteBytes(seg, off, s.data(), s.size());
    *Addr(seg, off + (uint32_t)s.size()) = 0;
}

int FreeHandle() {
    for (int h = 5; h < HandleCount; ++h)
        if (M().handles[h].dev == Dev::None) return h;
    return -1;
}

Handle* GetHandle(uint16_t h) {
    if (h >= HandleCount || M().handles[h].dev == Dev::None) return nullptr;
    return &M().handles[h];
}

// ---- file functions -----------------------------------------------------------------------------------

// The ASCIIZ name at DS:DX resolved; a bad one fails the call (a missing
// drive reads as a missing path, as DOS reports it).
bool NamedPath(Regs& r, bool wildcards, Path& p) {
    p = Resolve(ReadAsciiz(r.ds, r.dx), wildcards);
    if (!p.err) return true;
    Fail(r, p.err == ErrDrive ? ErrPath : p.err);
    return false;
}

// The drive answers a read and the name's directory exists; otherwise the call fails.
bool ParentReached(Regs& r, const Path& p) {
    if (uint16_t e = Touch(p.drive, false)) {
        Fail(r, e);
        return false;
    }
    if (IsDirKey(ParentKey(p))) return true;
    Fail(r, ErrPath);
    return false;
}

void Create(Regs& r, bool newOnly) {
    Machine& m = M();
    if (!SegOk(r.ds, r, "DS")) return;
    Path p;
    if (!NamedPath(r, false, p)) return;
    if (p.parts.empty()) return Fail(r, ErrAccess);
    if (!ParentReached(r, p)) return;
    std::string key = Key(p);
    NodePtr n = Find(key);
    if (n && n->dir) return Fail(r, ErrAccess);
    if (n && newOnly) return Fail(r, ErrExists);
    if (n && (n->attr & 1)) return Fail(r, ErrAccess);
    int h = FreeHandle();
    if (h < 0) return Fail(r, ErrNoHandles);
    if (uint16_t e = Touch(p.drive, true)) return Fail(r, e);
    if (n) {
        n->data.clear();
    } else {
        n = NewNode(key, false, (uint8_t)(r.cx & 0x27));
    }
    m.handles[h] = Handle{Dev::File, n, p.drive, 0, 2};
    r.ax = (uint16_t)h;
    Ok(r);
}

void Open(Regs& r) {
    Machine& m = M();
    if (!SegOk(r.ds, r, "DS")) return;
    uint8_t mode = r.al & 7;
    if (mode > 2) return Fail(r, ErrAccessCode);
    Path p;
    if (!NamedPath(r, false, p)) return;
    if (!ParentReached(r, p)) return;
    if (p.parts.empty()) return Fail(r, ErrAccess);
    NodePtr n = Find(Key(p));
    if (!n) return Fail(r, ErrNotFound);
    if (n->dir) return Fail(r, ErrAccess);
    if ((n->attr & 1) && mode != 0) return Fail(r, ErrAccess);
    int h = FreeHandle();
    if (h < 0) return Fail(r, ErrNoHandles);
    m.handles[h] = Handle{Dev::File, n, p.drive, 0, mode};
    r.ax = (uint16_t)h;
    Ok(r);
}

void Read(Regs& r, int shortLimit) {
    Handle* h = GetHandle(r.bx);
    if (!h) return Fail(r, ErrHandle);
    if (h->dev == Dev::ConIn) return Unmodelled("INT 21h AH=3Fh: reading the console, handle ", r.bx);
    if (h->dev != Dev::File) {
        r.ax = 0;
        return Ok(r);
    }
    if (h->mode == 1) return Fail(r, ErrAccess);
    if (!SegOk(r.ds, r, "DS")) return;
    if (uint16_t e = Touch(h->drive, false, CritAreaData)) return Fail(r, e);
    const auto& data = h->node->data;
    uint32_t n = 0;
    if (h->pos < data.size()) n = (uint32_t)std::min<size_t>(r.cx, data.size() - h->pos);
    if (shortLimit >= 0) n = std::min<uint32_t>(n, (uint32_t)shortLimit);
    if (n) WriteBytes(r.ds, r.dx, data.data() + h->pos, n);
    h->pos += n;
    r.ax = (uint16_t)n;
    Ok(r);
}

void Write(Regs& r, int shortLimit) {
    Handle* h = GetHandle(r.bx);
    if (!h) return Fail(r, ErrHandle);
    if (h->dev == Dev::ConOut || h->dev == Dev::Null) {
        if (r.cx && !SegOk(r.ds, r, "DS")) return;
        if (h->dev == Dev::ConOut)
            for (uint32_t i = 0; i < r.cx; ++i) Teletype(*Addr(r.ds, r.dx + i));
        r.ax = r.cx;
        return Ok(r);
    }
    if (h->dev != Dev::File) return Fail(r, ErrAccess);
    if (h->mode == 0) return Fail(r, ErrAccess);
    if (r.cx && !SegOk(r.ds, r, "DS")) return;
    if (uint16_t e = Touch(h->drive, true, CritAreaData)) return Fail(r, e);
    FileNode& f = *h->node;
    uint64_t limit = MaxSize(h->drive, f);
    if (r.cx == 0) {  // DOS sets the file's size to the position
        uint64_t size = std::min<uint64_t>(h->pos, std::max<uint64_t>(limit, f.data.size()));
        f.data.resize(size);
        r.ax = 0;
        return Ok(r);
    }
    uint64_t want = r.cx;
    if (shortLimit >= 0) want = std::min<uint64_t>(want, (uint64_t)shortLimit);
    uint64_t room = limit > h->pos ? limit - h->pos : 0;
    uint32_t n = (uint32_t)std::min(want, room);
    if (n) {
        if (f.data.size() < h->pos + n) f.data.resize(h->pos + n);
        ReadBytes(r.ds, r.dx, f.data.data() + h->pos, n);
        h->pos += n;
    }
    r.ax = (uint16_t)n;
    Ok(r);
}

void Seek(Regs& r) {
    if (r.al > 2) return Fail(r, ErrFunction);
    Handle* h = GetHandle(r.bx);
    if (!h) return Fail(r, ErrHandle);
    uint32_t pos = 0;
    if (h->dev == Dev::File) {
        uint32_t base = r.al == 0 ? 0 : r.al == 1 ? h->pos : (uint32_t)h->node->data.size();
        pos = base + ((uint32_t)r.cx << 16 | r.dx);
        h->pos = pos;
    }
    r.ax = (uint16_t)pos;
    r.dx = (uint16_t)(pos >> 16);
    Ok(r);
}

void Delete(Regs& r) {
    Machine& m = M();
    if (!SegOk(r.ds, r, "DS")) return;
    Path p;
    if (!NamedPath(r, false, p)) return;
    if (!ParentReached(r, p)) return;
    NodePtr n = p.parts.empty() ? nullptr : Find(Key(p));
    if (!n || n->dir) return Fail(r, ErrNotFound);
    if (n->attr & 1) return Fail(r, ErrAccess);
    if (uint16_t e = Touch(p.drive, true)) return Fail(r, e);
    m.nodes.erase(Key(p));
    Ok(r);
}

// INT 21h AH=56h: DS:DX names the file, ES:DI its new name, which may lie in
// another directory of the same drive but must not exist yet.  The file keeps
// its attributes, and its directory slot when it stays in its directory.
void Rename(Regs& r) {
    Machine& m = M();
    if (!SegOk(r.ds, r, "DS") || !SegOk(r.es, r, "ES")) return;
    Path from, to;
    if (!NamedPath(r, false, from)) return;
    to = Resolve(ReadAsciiz(r.es, r.di), false);
    if (to.err) return Fail(r, to.err == ErrDrive ? ErrPath : to.err);
    if (to.drive != from.drive) return Fail(r, ErrNotSameDevice);
    if (!ParentReached(r, from)) return;
    NodePtr n = from.parts.empty() ? nullptr : Find(Key(from));
    if (!n) return Fail(r, ErrNotFound);
    if (n->dir) return Fail(r, ErrAccess);
    if (!IsDirKey(ParentKey(to))) return Fail(r, ErrPath);
    if (to.parts.empty() || Find(Key(to))) return Fail(r, ErrAccess);
    if (uint16_t e = Touch(from.drive, true)) return Fail(r, e);
    if (ParentKey(to) != ParentKey(from)) n->seq = ++m.nodeSeq;
    m.nodes.erase(Key(from));
    m.nodes[Key(to)] = n;
    Ok(r);
}

void Attributes(Regs& r) {
    if (r.al > 1) return Fail(r, ErrFunction);
    if (!SegOk(r.ds, r, "DS")) return;
    Path p;
    if (!NamedPath(r, false, p)) return;
    if (!ParentReached(r, p)) return;
    NodePtr n = p.parts.empty() ? nullptr : Find(Key(p));
    if (!n) return Fail(r, ErrNotFound);
    if (r.al == 0) {
        r.cx = (uint16_t)(n->attr | (n->dir ? 0x10 : 0));
        r.ax = r.cx;
        return Ok(r);
    }
    if (r.cx & 0xD8) return Fail(r, ErrAccess);
    if (uint16_t e = Touch(p.drive, true)) return Fail(r, e);
    n->attr = (uint8_t)(r.cx & 0x27);
    Ok(r);
}

void Directory(Regs& r) {
    Machine& m = M();
    if (!SegOk(r.ds, r, "DS")) return;
    Path p;
    if (!NamedPath(r, false, p)) return;
    if (uint16_t e = Touch(p.drive, r.ah != 0x3B)) return Fail(r, e);
    std::string key = Key(p);
    switch (r.ah) {
    case 0x39:  // make
        if (p.parts.empty() || !IsDirKey(ParentKey(p))) return Fail(r, ErrPath);
        if (Find(key)) return Fail(r, ErrAccess);
        NewNode(key, true, 0);
        break;
    case 0x3A:  // remove
        if (p.parts.empty() || !IsDirKey(key)) return Fail(r, ErrPath);
        if (!Children(key).empty()) return Fail(r, ErrAccess);
        if (CwdKey(p.drive) == key) return Fail(r, ErrCurrentDir);
        m.nodes.erase(key);
        break;
    default: {  // change
        if (!IsDirKey(key)) return Fail(r, ErrPath);
        std::string cwd;
        for (size_t i = 0; i < p.parts.size(); ++i) cwd += (i ? "\\" : "") + p.parts[i];
        Drive(p.drive).cwd = cwd;
    }
    }
    Ok(r);
}

// ---- directory search ------------------------------------------------------------------------

std::array<char, 11> Fcb(const std::string& name) {
    std::array<char, 11> f;
    f.fill(' ');
    if (name == "." || name == "..") {
        for (size_t i = 0; i < name.size(); ++i) f[i] = '.';
        return f;
    }
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto fill = [&](const std::string& s, size_t at, size_t len) {
        for (size_t i = 0; i < s.size() && i < len; ++i) {
            if (s[i] == '*') {
                for (size_t j = i; j < len; ++j) f[at + j] = '?';
                return;
            }
            f[at + i] = s[i];
        }
    };
    fill(base, 0, 8);
    fill(ext, 8, 3);
    return f;
}

struct Entry {
    std::string name;
    uint8_t attr;
    uint32_t size;
};

std::vector<Entry> Listing(const std::string& dirKey) {
    std::vector<Entry> out;
    if (dirKey.size() > 3) {
        out.push_back({".", 0x10, 0});
        out.push_back({"..", 0x10, 0});
    }
    for (const auto& [k, n] : Children(dirKey))
        out.push_back({BaseName(k), (uint8_t)(n->attr | (n->dir ? 0x10 : 0)), (uint32_t)n->data.size()});
    return out;
}

bool Matches(const std::array<char, 11>& pattern, const Entry& e, uint8_t attr) {
    if (e.attr & 0x16 & ~attr) return false;
    std::array<char, 11> f = Fcb(e.name);
    for (int i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != f[i]) return false;
    return true;
}

// Fills the DTA from the entries of a search, from index on; false when none is left.
bool NextMatch(uint16_t id, uint16_t index) {
    Machine& m = M();
    if (id >= m.searches.size()) return false;
    const Search& s = m.searches[id];
    std::vector<Entry> list = Listing(s.dirKey);
    for (size_t i = index; i < list.size(); ++i) {
        if (!Matches(s.pattern, list[i], s.attr)) continue;
        uint8_t dta[43] = {};
        dta[0] = (uint8_t)(s.drive - 'A' + 1);
        memcpy(dta + 1, s.pattern.data(), 11);
        dta[12] = s.attr;
        dta[13] = (uint8_t)id;
        dta[14] = (uint8_t)(id >> 8);
        dta[15] = (uint8_t)(i + 1);
        dta[16] = (uint8_t)((i + 1) >> 8);
        dta[21] = list[i].attr;
        dta[22] = (uint8_t)FileTime;
        dta[23] = (uint8_t)(FileTime >> 8);
        dta[24] = (uint8_t)FileDate;
        dta[25] = (uint8_t)(FileDate >> 8);
        for (int b = 0; b < 4; ++b) dta[26 + b] = (uint8_t)(list[i].size >> (8 * b));
        memcpy(dta + 30, list[i].name.data(), list[i].name.size());
        WriteBytes(m.dta.seg, m.dta.off, dta, sizeof dta);
        return true;
    }
    return false;
}

void FindFirst(Regs& r) {
    Machine& m = M();
    if (!SegOk(r.ds, r, "DS")) return;
    Path p;
    if (!NamedPath(r, true, p)) return;
    if (p.parts.empty()) return Fail(r, ErrNoMoreFiles);
    if (!ParentReached(r, p)) return;
    m.searches.push_back(Search{p.drive, ParentKey(p), Fcb(p.parts.back()), (uint8_t)r.cx});
    if (!NextMatch((uint16_t)(m.searches.size() - 1), 0)) return Fail(r, ErrNoMoreFiles);
    Ok(r);
}

void FindNext(Regs& r) {
    Machine& m = M();
    uint8_t d[17];
    ReadBytes(m.dta.seg, m.dta.off, d, sizeof d);
    uint16_t id = (uint16_t)(d[13] | d[14] << 8), index = (uint16_t)(d[15] | d[16] << 8);
    if (id < m.searches.size()) {
        if (uint16_t e = Touch(m.searches[id].drive, false)) return Fail(r, e);
    }
    if (!NextMatch(id, index)) return Fail(r, ErrNoMoreFiles);
    Ok(r);
}

// ---- memory blocks ----------------------------------------------------------------------------------

struct McbView {
    char type;
    uint16_t owner, size;
};

bool GetMcb(uint16_t seg, McbView& v) {
    uint32_t at = L(seg);
    v.type = (char)*Lin(at);
    if (v.type != 'M' && v.type != 'Z') return false;
    v.owner = Word(at + 1);
    v.size = Word(at + 3);
    return true;
}

void PutMcb(uint16_t seg, const McbView& v) {
    uint32_t at = L(seg);
    *Lin(at) = (uint8_t)v.type;
    SetWord(at + 1, v.owner);
    SetWord(at + 3, v.size);
}

// Joins the free blocks that follow a block into it; false on a broken chain.
bool Absorb(uint16_t seg, McbView& v) {
    while (v.type == 'M') {
        McbView n;
        uint16_t next = (uint16_t)(seg + 1 + v.size);
        if (!GetMcb(next, n)) return false;
        if (n.owner != 0) break;
        v.size = (uint16_t)(v.size + 1 + n.size);
        v.type = n.type;
        PutMcb(seg, v);
    }
    return true;
}

void Split(uint16_t seg, McbView& v, uint16_t size) {
    if (v.size <= size) return;
    sim::WriteMcb((uint16_t)(seg + 1 + size), v.type, 0, (uint16_t)(v.size - size - 1));
    v.type = 'M';
    v.size = size;
    PutMcb(seg, v);
}

void Allocate(Regs& r) {
    Machine& m = M();
    uint16_t need = r.bx, largest = 0;
    uint16_t seg = Word(L(DosSeg, LolOff - 2));
    for (int guard = 0; guard < 4096; ++guard) {
        McbView v;
        if (!GetMcb(seg, v)) return Fail(r, ErrMcb);
        if (v.owner == 0) {
            if (!Absorb(seg, v)) return Fail(r, ErrMcb);
            if (v.size >= need) {
                Split(seg, v, need);
                v.owner = m.currentPsp;
                PutMcb(seg, v);
                r.ax = (uint16_t)(seg + 1);
                return Ok(r);
            }
            largest = std::max(largest, v.size);
        }
        if (v.type == 'Z') break;
        seg = (uint16_t)(seg + 1 + v.size);
    }
    r.bx = largest;
    Fail(r, ErrMemory);
}

uint16_t Resize(uint16_t block, uint16_t size, uint16_t& largest) {
    McbView v;
    uint16_t seg = (uint16_t)(block - 1);
    if (!GetMcb(seg, v)) return ErrBlock;
    if (size > v.size && !Absorb(seg, v)) return ErrMcb;
    if (size > v.size) {
        largest = v.size;
        return ErrMemory;
    }
    Split(seg, v, size);
    return 0;
}

// ---- the PSP, environment and chain ------------------------------------------------------------------

void WritePsp(uint16_t seg, uint16_t parent, uint16_t env, uint16_t end) {
    uint32_t p = L(seg);
    std::fill_n(Lin(p), 0x100, 0);
    *Lin(p) = 0xCD;
    *Lin(p + 1) = 0x20;
    SetWord(p + 2, end);
    for (int i = 0; i < 3; ++i) {
        pc::FarPtr v = DefaultVectorOf((uint8_t)(0x22 + i));
        SetWord(p + 0x0A + i * 4, v.off);
        SetWord(p + 0x0C + i * 4, v.seg);
    }
    SetWord(p + 0x16, parent);
    const uint8_t jft[5] = {1, 1, 1, 0, 2};
    for (int i = 0; i < 20; ++i) *Lin(p + 0x18 + i) = i < 5 ? jft[i] : 0xFF;
    SetWord(p + 0x2C, env);
    SetWord(p + 0x32, 20);
    SetWord(p + 0x34, 0x18);
    SetWord(p + 0x36, seg);
    *Lin(p + 0x50) = 0xCD;
    *Lin(p + 0x51) = 0x21;
    *Lin(p + 0x52) = 0xCB;
    *Lin(p + 0x81) = 0x0D;
}

}  // namespace

void BuildPsp() {
    Machine& m = M();
    WritePsp(PspSeg, ComspecPsp, EnvSeg, 0xA000);
    uint32_t p = L(PspSeg);
    *Lin(p + 0x40) = m.dosMajor;
    *Lin(p + 0x41) = m.dosMinor;
    std::string tail = m.commandTail.substr(0, 126);
    *Lin(p + 0x80) = (uint8_t)tail.size();
    memcpy(Lin(p + 0x81), tail.data(), tail.size());
    *Lin(p + 0x81 + tail.size()) = 0x0D;
}

void BuildEnvironment() {
    Machine& m = M();
    std::vector<uint8_t> b;
    for (const auto& [k, v] : m.env) {
        std::string s = k + "=" + v;
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(1);
    b.push_back(0);
    b.insert(b.end(), m.programPath.begin(), m.programPath.end());
    b.push_back(0);
    constexpr size_t EnvBytes = 0xFF * 16;
    if (b.size() > EnvBytes) throw std::length_error("environment larger than its block");
    std::fill_n(Lin(L(EnvSeg)), EnvBytes, 0);
    std::copy(b.begin(), b.end(), Lin(L(EnvSeg)));
}

namespace {

// Whether a function writes to the disk, and the area its critical errors name.
bool Writes(uint8_t ah) {
    switch (ah) {
    case 0x39: case 0x3A: case 0x3C: case 0x3E: case 0x40: case 0x41: case 0x43: case 0x56: case 0x5B: return true;
    }
    return false;
}
uint8_t AreaOf(uint8_t ah) { return ah == 0x3F || ah == 0x40 ? CritAreaData : CritAreaDirectory; }

// An injected failure as DOS reports it for that function: a close frees its
// handle even when it fails (the file is closed, the error only reported), and
// the free-space call has no carry, only AX=FFFFh.
void FailInjected(Regs& r, uint16_t e) {
    Machine& m = M();
    if (r.ah == 0x36) {
        r.ax = 0xFFFF;
        return;
    }
    if (r.ah == 0x3E && GetHandle(r.bx) && r.bx >= 5) m.handles[r.bx] = Handle{};
    Fail(r, e);
}

// A write that gets its first bytes onto the disk and then fails: with an
// error, or with a critical error whose ignore or retry writes the rest.
void WriteThenFail(Regs& r, const DosFault& f, int shortLimit) {
    const uint16_t cx = r.cx, dx = r.dx;
    int first = f.writtenFirst;
    if (shortLimit >= 0) first = std::min(first, shortLimit);
    Write(r, first);
    if (r.flags & pc::FlagCarry || M().pending) return;
    const uint16_t done = r.ax;
    if (f.kind != FaultKind::Critical) return Fail(r, f.value);
    if (Critical((uint8_t)f.value, M().currentDrive, true, CritAreaData, f.allowed) == CritFail) return Fail(r, ErrFail);
    if (M().pending) return;
    r.cx = (uint16_t)(cx - done);
    r.dx = (uint16_t)(dx + done);
    Write(r, shortLimit);
    r.ax = (uint16_t)(r.ax + done);
    r.cx = cx;
    r.dx = dx;
}

}  // namespace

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
    SetWord(L(DosSeg, LolOff - 2), FirstMcbSeg);
    SetWord(L(DosSeg, LolOff + 0x66), 0xFFFF);  // no upper memory chain
    // the chain: DOS, COMMAND.COM and its environment, free, our environment, us
    sim::WriteMcb(0x0800, 'M', 0x0008, 0x00FF, "SC");
    sim::WriteMcb(0x0900, 'M', ComspecPsp, 0x00FF, "COMMAND");
    WritePsp(ComspecPsp, ComspecPsp, 0x0A01, 0x0A00);
    sim::WriteMcb(0x0A00, 'M', ComspecPsp, 0x001F);
    sim::WriteMcb(0x0A20, 'M', 0x0000, (uint16_t)(0x8DFF - 0x0A21));
    sim::WriteMcb(0x8DFF, 'M', PspSeg, 0x00FF);
    sim::WriteMcb(0x8EFF, 'Z', PspSeg, (uint16_t)(0xA000 - PspSeg), "PROGRAM");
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
                return FailInjected(r, ErrFail);
            if (m.pending) return;
            break;
        case FaultKind::ShortWrite:
        case FaultKind::ShortRead: shortLimit = f.value; break;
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
            pc::SetVector((uint8_t)(0x22 + i), pc::FarPtr{Word(L(m.currentPsp, (uint16_t)(0x0A + i * 4))),
                                                         Word(L(m.currentPsp, (uint16_t)(0x0C + i * 4)))});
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
        r.bx = SdaOff + 1;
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
    case 0x39:
    case 0x3A:
    case 0x3B: Directory(r); break;
    case 0x3C: Create(r, false); break;
    case 0x3D: Open(r); break;
    case 0x3E:
        if (!GetHandle(r.bx)) return Fail(r, ErrHandle);
        m.handles[r.bx] = Handle{};
        Ok(r);
        break;
    case 0x3F: Read(r, shortLimit); break;
    case 0x40: Write(r, shortLimit); break;
    case 0x41: Delete(r); break;
    case 0x42: Seek(r); break;
    case 0x43: Attributes(r); break;
    case 0x47: {
        char d = r.dl ? (char)('A' + r.dl - 1) : m.currentDrive;
        if (!DrivePresent(d)) return Fail(r, ErrDrive);
        if (!SegOk(r.ds, r, "DS")) return;
        WriteAsciiz(r.ds, r.si, Drive(d).cwd);
        r.ax = 0x0100;
        Ok(r);
        break;
    }
    case 0x48: Allocate(r); break;
    case 0x49: {
        McbView v;
        if (!GetMcb((uint16_t)(r.es - 1), v)) return Fail(r, ErrBlock);
        v.owner = 0;
        PutMcb((uint16_t)(r.es - 1), v);
        Ok(r);
        break;
    }
    case 0x4A: {
        uint16_t largest = 0;
        uint16_t e = Resize(r.es, r.bx, largest);
        if (e == ErrMemory) r.bx = largest;
        if (e) return Fail(r, e);
        Ok(r);
        break;
    }
    case 0x4C: {
        if (m.pending) return;
        uint8_t code = r.al;
        Terminate(End::Exit, "");
        m.outcome.code = code;
        return;
    }
    case 0x4E: FindFirst(r); break;
    case 0x4F: FindNext(r); break;
    case 0x50: m.currentPsp = r.bx; break;
    case 0x51:
    case 0x62: r.bx = m.currentPsp; break;
    case 0x56: Rename(r); break;
    case 0x52:
        r.es = DosSeg;
        r.bx = LolOff;
        break;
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
        r.cx = 0x80;
        r.dx = 0x1A;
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

// ==== test control: DOS =================================================================

namespace sim {

using namespace detail;

namespace {

Path Must(const std::string& path, bool wild = false) {
    Path p = Resolve(path, wild);
    if (p.err) throw std::invalid_argument("not a usable DOS path: " + path);
    return p;
}

void MakeDirs(const Path& p, size_t n) {
    for (size_t i = 1; i <= n; ++i) {
        std::string k = Key(p.drive, p.parts, i);
        NodePtr node = Find(k);
        if (!node) NewNode(k, true, 0);
        else if (!node->dir) throw std::invalid_argument("a file is in the way: " + k);
    }
}

}  // namespace

void SetDosVersion(uint8_t major, uint8_t minor) {
    M().dosMajor = major;
    M().dosMinor = minor;
    BuildPsp();
}

void SetInDos(uint8_t value) { M().mem[DosSeg * 16u + SdaOff + 1] = value; }
uint8_t InDos() { return M().mem[DosSeg * 16u + SdaOff + 1]; }
bool DosBreakFlag() { return M().dosBreak; }

void SetEnv(const std::string& name, const std::string& value) {
    Machine& m = M();
    std::string k = name;
    for (char& c : k)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    auto it = std::find_if(m.env.begin(), m.env.end(), [&](const auto& e) { return e.first == k; });
    if (value.empty()) {
        if (it != m.env.end()) m.env.erase(it);
    } else if (it != m.env.end()) {
        it->second = value;
    } else {
        m.env.push_back({k, value});
    }
    BuildEnvironment();
}

void ClearEnv() {
    M().env.clear();
    BuildEnvironment();
}

void SetProgramPath(const std::string& path) {
    M().programPath = path;
    BuildEnvironment();
}

void SetCommandTail(const std::string& tail) {
    M().commandTail = tail;
    BuildPsp();
}

void AddDrive(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 32);
    if (letter < 'A' || letter > 'Z') throw std::invalid_argument("no such drive letter");
    if (!Drive(letter).present) Drive(letter) = DriveState{true, false, false, "", 8, 512, 16000};
}

void SetWriteProtected(char drive, bool on) { Drive(Must(std::string(1, drive) + ":\\").drive).writeProtected = on; }
void SetNotReady(char drive, bool on) { Drive(Must(std::string(1, drive) + ":\\").drive).notReady = on; }

void SetDiskFree(char drive, uint32_t freeClusters, uint16_t sectorsPerCluster, uint16_t bytesPerSector) {
    char d = Must(std::string(1, drive) + ":\\").drive;
    DriveState& ds = Drive(d);
    ds.sectorsPerCluster = sectorsPerCluster;
    ds.bytesPerSector = bytesPerSector;
    ds.capacityClusters = (uint32_t)(UsedClusters(d) + freeClusters);
}

void PutFile(const std::string& path, const std::vector<uint8_t>& bytes, uint8_t attr) {
    Path p = Must(path);
    if (p.parts.empty()) throw std::invalid_argument("a file needs a name: " + path);
    MakeDirs(p, p.parts.size() - 1);
    std::string k = Key(p);
    NodePtr n = Find(k);
    if (n && n->dir) throw std::invalid_argument("a directory is in the way: " + k);
    if (!n) n = NewNode(k, false, attr);
    n->attr = attr;
    n->data = bytes;
}

void PutFile(const std::string& path, const std::string& bytes, uint8_t attr) {
    PutFile(path, std::vector<uint8_t>(bytes.begin(), bytes.end()), attr);
}

bool PutHostFile(const std::string& path, const std::string& hostPath, uint8_t attr) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PutFile(path, bytes, attr);
    return true;
}

void MakeDir(const std::string& path) {
    Path p = Must(path);
    MakeDirs(p, p.parts.size());
}

bool Exists(const std::string& path) {
    Path p = Resolve(path, false);
    return !p.err && (p.parts.empty() || Find(Key(p)));
}

bool IsDir(const std::string& path) {
    Path p = Resolve(path, false);
    return !p.err && IsDirKey(Key(p));
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    Path p = Resolve(path, false);
    NodePtr n = p.err || p.parts.empty() ? nullptr : Find(Key(p));
    return n && !n->dir ? n->data : std::vector<uint8_t>();
}

std::string FileText(const std::string& path) {
    std::vector<uint8_t> b = FileBytes(path);
    return std::string(b.begin(), b.end());
}

int FileAttr(const std::string& path) {
    Path p = Resolve(path, false);
    NodePtr n = p.err || p.parts.empty() ? nullptr : Find(Key(p));
    return n ? (n->attr | (n->dir ? 0x10 : 0)) : -1;
}

void SetFileAttr(const std::string& path, uint8_t attr) {
    Path p = Must(path);
    NodePtr n = p.parts.empty() ? nullptr : Find(Key(p));
    if (!n) throw std::invalid_argument("no such file: " + path);
    n->attr = attr & 0x27;
}

void RemoveFile(const std::string& path) {
    Path p = Must(path);
    if (!p.parts.empty()) M().nodes.erase(Key(p));
}

std::vector<std::string> ListDir(const std::string& path) {
    Path p = Must(path);
    std::vector<std::string> out;
    for (const auto& [k, n] : Children(Key(p))) out.push_back(BaseName(k) + (n->dir ? "\\" : ""));
    return out;
}

void SetCurrentDir(const std::string& path) {
    Path p = Must(path);
    if (!IsDirKey(Key(p))) throw std::invalid_argument("no such directory: " + path);
    std::string cwd;
    for (size_t i = 0; i < p.parts.size(); ++i) cwd += (i ? "\\" : "") + p.parts[i];
    Drive(p.drive).cwd = cwd;
    M().currentDrive = p.drive;
}

std::string CurrentDir() {
    Machine& m = M();
    return std::string(1, m.currentDrive) + ":\\" + Drive(m.currentDrive).cwd;
}

int OpenHandles() {
    int n = 0;
    for (int h = 5; h < HandleCount; ++h)
        if (M().handles[h].dev != Dev::None) ++n;
    return n;
}

void FailDosCall(uint8_t ah, uint16_t error, int nth) { M().faults.push_back({ah, FaultKind::Error, error, nth}); }
void ShortWrite(uint16_t bytes, int nth) { M().faults.push_back({0x40, FaultKind::ShortWrite, bytes, nth}); }
void ShortRead(uint16_t bytes, int nth) { M().faults.push_back({0x3F, FaultKind::ShortRead, bytes, nth}); }
void FailWriteAfter(uint16_t bytes, uint16_t error, int nth) {
    M().faults.push_back({0x40, FaultKind::Error, error, nth, bytes});
}
void CriticalOnCall(uint8_t ah, uint8_t code, int nth, uint8_t allowed) {
    M().faults.push_back({ah, FaultKind::Critical, code, nth, -1, allowed});
}
void CriticalWriteAfter(uint16_t bytes, uint8_t code, int nth, uint8_t allowed) {
    M().faults.push_back({0x40, FaultKind::Critical, code, nth, bytes, allowed});
}
void ClearFaults() { M().faults.clear(); }
int DosCalls(uint8_t ah) { return M().dosCalls[ah]; }
const std::vector<DosCall>& DosCallLog() { return M().dosLog; }
int IntCalls(uint8_t n) { return M().intCalls[n]; }

std::vector<Mcb> McbChain() {
    std::vector<Mcb> out;
    uint16_t seg = Word(DosSeg * 16u + LolOff - 2);
    for (int guard = 0; guard < 4096; ++guard) {
        McbView v;
        if (!GetMcb(seg, v)) break;
        std::string name;
        for (int i = 0; i < 8; ++i) {
            char c = (char)M().mem[seg * 16u + 8 + i];
            if (!c) break;
            name += c;
        }
        out.push_back({seg, v.type, v.owner, v.size, name});
        if (v.type == 'Z') break;
        seg = (uint16_t)(seg + 1 + v.size);
    }
    return out;
}

void WriteMcb(uint16_t seg, char type, uint16_t owner, uint16_t paragraphs, const char* name) {
    uint8_t* p = &M().mem[seg * 16u];
    std::fill_n(p, 16, 0);
    p[0] = (uint8_t)type;
    p[1] = (uint8_t)owner;
    p[2] = (uint8_t)(owner >> 8);
    p[3] = (uint8_t)paragraphs;
    p[4] = (uint8_t)(paragraphs >> 8);
    if (name)
        for (int i = 0; i < 8 && name[i]; ++i) p[8 + i] = (uint8_t)name[i];
}

void SetFirstMcb(uint16_t seg) { SetWord(DosSeg * 16u + LolOff - 2, seg); }
void SetFirstUmb(uint16_t seg) { SetWord(DosSeg * 16u + LolOff + 0x66, seg); }

}  // namespace sim
