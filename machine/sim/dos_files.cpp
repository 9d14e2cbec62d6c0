// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated DOS's disk files: paths, drives and their free space, the
// file functions of INT 21h, and the files and drives the tests set up.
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

namespace {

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

std::string Key(char drive, const std::vector<std::string>& parts, size_t n) {
    std::string k(1, drive);
    k += ":";
    if (n == 0) return k + "\\";
    for (size_t i = 0; i < n; ++i) k += "\\" + parts[i];
    return k;
}

std::string CwdKey(char drive) {
    const std::string& cwd = Drive(drive).cwd;
    return std::string(1, drive) + ":\\" + cwd;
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

uint32_t ClusterBytes(char d) { return (uint32_t)Drive(d).sectorsPerCluster * Drive(d).bytesPerSector; }

uint64_t ClustersFor(char d, uint64_t size) { return (size + ClusterBytes(d) - 1) / ClusterBytes(d); }

uint64_t UsedClusters(char d) {
    uint64_t used = 0;
    for (const auto& [k, n] : M().nodes)
        if (k[0] == d && !n->dir) used += ClustersFor(d, n->data.size());
    return used;
}

// The largest size the file may grow to with the space left on its drive.
uint64_t MaxSize(char d, const FileNode& n) {
    return (ClustersFor(d, n.data.size()) + FreeClusters(d)) * ClusterBytes(d);
}

int FreeHandle() {
    for (int h = 5; h < HandleCount; ++h)
        if (M().handles[h].dev == Dev::None) return h;
    return -1;
}

// The ASCIIZ name at DS:DX resolved; a bad one fails the call (a missing
// drive reads as a missing path, as DOS reports it).
bool NamedPath(Regs& r, bool wildcards, Path& p) {
    p = Resolve(ReadAsciiz(r.ds, r.dx), wildcards);
    if (!p.err) return true;
    Fail(r, p.err == DosErrDrive ? DosErrPath : p.err);
    return false;
}

// The drive answers a read and the name's directory exists; otherwise the call fails.
bool ParentReached(Regs& r, const Path& p) {
    if (uint16_t e = ReachDrive(p.drive, LookUp)) {
        Fail(r, e);
        return false;
    }
    if (IsDirKey(ParentKey(p))) return true;
    Fail(r, DosErrPath);
    return false;
}

}  // namespace

bool DrivePresent(char d) { return d >= 'A' && d <= 'Z' && M().drives[d - 'A'].present; }

DriveState& Drive(char d) { return M().drives[d - 'A']; }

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
        p.err = DosErrDrive;
        return p;
    }
    std::string rest = path.substr(i);
    if (rest.empty() && i == 0) {
        p.err = DosErrPath;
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
                p.err = DosErrPath;
                return p;
            }
            p.parts.pop_back();
            continue;
        }
        std::string n;
        if (!Normalize(c, wildLast && last, n)) {
            p.err = last ? DosErrNotFound : DosErrPath;
            return p;
        }
        p.parts.push_back(n);
    }
    return p;
}

std::string Key(const Path& p) { return Key(p.drive, p.parts, p.parts.size()); }

std::string ParentKey(const Path& p) { return Key(p.drive, p.parts, p.parts.empty() ? 0 : p.parts.size() - 1); }

NodePtr Find(const std::string& key) {
    auto it = M().nodes.find(key);
    return it == M().nodes.end() ? nullptr : it->second;
}

bool IsDirKey(const std::string& key) {
    if (key.size() == 3) return DrivePresent(key[0]);
    NodePtr n = Find(key);
    return n && n->dir;
}

uint64_t FreeClusters(char d) {
    uint64_t used = UsedClusters(d), cap = Drive(d).capacityClusters;
    return cap > used ? cap - used : 0;
}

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

Handle* GetHandle(uint16_t h) {
    if (h >= HandleCount || M().handles[h].dev == Dev::None) return nullptr;
    return &M().handles[h];
}

namespace {

// AH=3Ch, 5Bh and (through it) 5Ah.
void CreateFile(Regs& r, const DosService& s, bool newOnly) {
    Machine& m = M();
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
    int h = FreeHandle();
    if (h < 0) return Fail(r, DosErrNoHandles);
    if (uint16_t e = ReachDrive(p.drive, s.function.access())) return Fail(r, e);
    if (n) {
        n->data.clear();
    } else {
        n = NewNode(key, false, (uint8_t)(r.cx & 0x27));
    }
    m.handles[h] = Handle{Dev::File, n, p.drive, 0, 2};
    r.ax = (uint16_t)h;
}

}  // namespace

void Create(Regs& r, const DosService& s) { CreateFile(r, s, false); }

void CreateNew(Regs& r, const DosService& s) { CreateFile(r, s, true); }

void Open(Regs& r, const DosService&) {
    Machine& m = M();
    if (!SegOk(r.ds, r, "DS")) return;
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
    m.handles[h] = Handle{Dev::File, n, p.drive, 0, mode};
    r.ax = (uint16_t)h;
}

void Close(Regs& r, const DosService&) {
    if (!GetHandle(r.bx)) return Fail(r, DosErrHandle);
    M().handles[r.bx] = Handle{};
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
    if (h->pos < data.size()) n = (uint32_t)std::min<size_t>(r.cx, data.size() - h->pos);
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
        uint64_t size = std::min<uint64_t>(h->pos, std::max<uint64_t>(limit, f.data.size()));
        f.data.resize(size);
        r.ax = 0;
        return;
    }
    uint64_t want = r.cx;
    if (s.shortLimit >= 0) want = std::min<uint64_t>(want, (uint64_t)s.shortLimit);
    uint64_t room = limit > h->pos ? limit - h->pos : 0;
    uint32_t n = (uint32_t)std::min(want, room);
    if (n) {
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
        pos = base + ((uint32_t)r.cx << 16 | r.dx);
        h->pos = pos;
    }
    r.ax = (uint16_t)pos;
    r.dx = (uint16_t)(pos >> 16);
}

void Delete(Regs& r, const DosService& s) {
    Machine& m = M();
    if (!SegOk(r.ds, r, "DS")) return;
    Path p;
    if (!NamedPath(r, false, p)) return;
    if (!ParentReached(r, p)) return;
    NodePtr n = p.parts.empty() ? nullptr : Find(Key(p));
    if (!n) return Fail(r, DosErrNotFound);
    if (n->dir || (n->attr & 1)) return Fail(r, DosErrAccess);
    if (uint16_t e = ReachDrive(p.drive, s.function.access())) return Fail(r, e);
    m.nodes.erase(Key(p));
}

// Eight capital letters, no extension, as FreeDOS, DOSBox and DOSBox-X make them.
std::string UniqueCandidate(uint64_t n) {
    std::string name(8, 'A');
    uint64_t v = 0x2F3A41B7ull + n;
    for (int i = 7; i >= 0; --i, v /= 26) name[(size_t)i] = (char)('A' + v % 26);
    return name;
}

// INT 21h AH=5Ah: DS:DX holds a directory ("" for the current one, else
// ending in '\') and room for 13 more bytes; DOS appends names it makes up
// until one is free there, creates that file as create-new does and leaves
// the whole name at DS:DX.
void CreateUnique(Regs& r, const DosService& s) {
    Machine& m = M();
    if (!SegOk(r.ds, r, "DS")) return;
    std::string dir = ReadAsciiz(r.ds, r.dx);
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
    const uint16_t cx = r.cx;
    for (;;) {
        WriteAsciiz(r.ds, r.dx, dir + UniqueCandidate(m.uniqueTries++));
        r.cx = cx;
        CreateFile(r, s, true);
        if (!(r.flags & pc::FlagCarry) || r.ax != DosErrExists) break;
        r.flags &= (uint16_t)~pc::FlagCarry;
    }
    if (r.flags & pc::FlagCarry) WriteAsciiz(r.ds, r.dx, dir);
}

// INT 21h AH=56h: DS:DX names the file, ES:DI its new name, which may lie in
// another directory of the same drive but must not exist yet.  The file keeps
// its attributes, and its directory slot when it stays in its directory.
void Rename(Regs& r, const DosService& s) {
    Machine& m = M();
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
    if (ParentKey(to) != ParentKey(from)) n->seq = ++m.nodeSeq;
    m.nodes.erase(Key(from));
    m.nodes[Key(to)] = n;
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

}  // namespace sim::detail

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

void AddDrive(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 32);
    if (letter < 'A' || letter > 'Z') throw std::invalid_argument("no such drive letter");
    if (!Drive(letter).present) Drive(letter) = DriveState{true, false, false, "", 8, 512, 16000};
}

std::string UniqueName(uint64_t n) { return UniqueCandidate(n); }

void RemoveDrive(char letter) {
    char d = Must(std::string(1, letter) + ":\\").drive;
    std::string prefix(1, d);
    for (auto it = M().nodes.begin(); it != M().nodes.end();)
        it = it->first.compare(0, 1, prefix) == 0 ? M().nodes.erase(it) : std::next(it);
    Drive(d) = DriveState{};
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

}  // namespace sim
