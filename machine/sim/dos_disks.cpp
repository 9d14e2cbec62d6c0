// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated DOS's disks: paths as DOS resolves them, the drives and
// their free space, the tree of files and directories, what the file
// functions share (a name's look-up, buffers in the caller's memory), and
// the drives and files the tests set up.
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

// Holds the disks of the simulated DOS as one flat map from a full name such as C:\DIR\FILE.TXT to
// a shared node, and works out free space from the sizes of the files in it. A path goes through
// Resolve, which yields a drive and normalized parts or a DOS error; Key joins the parts, and Find
// looks the result up. Roots get no node here, so a three-character key counts as a directory by
// its drive alone. The set-up functions in sim share this state but throw on a bad path, where the
// DOS side fails the call. ResetDosFiles discards whatever was set up before it.
DosFilesState dosFiles;

void ResetDosFiles() {
    dosFiles = DosFilesState();
    // 8 sectors of 512 bytes make 4096-byte clusters, so 16000 of them hold 65,536,000 bytes; A:
    // has 2847 clusters of 512 bytes, 1,457,664 in all.
    Drive('C') = DriveState{true, false, false, "", 8, 512, 16000};
    Drive('A') = DriveState{true, false, false, "", 1, 512, 2847};
    dosFiles.handles[0] = Handle{Dev::ConIn, nullptr, 0, 0, 0};
    dosFiles.handles[1] = Handle{Dev::ConOut, nullptr, 0, 0, 1};
    dosFiles.handles[2] = Handle{Dev::ConOut, nullptr, 0, 0, 1};
    dosFiles.handles[3] = Handle{Dev::Null, nullptr, 0, 0, 2};
    dosFiles.handles[4] = Handle{Dev::Null, nullptr, 0, 0, 1};
}

namespace {

// Brings one path component to its upper-case 8.3 form, cutting what is too long:
// longfilename.text becomes LONGFILE.TEX, and "foo." becomes FOO. A second dot, an empty name
// before the dot, a space or a control character is refused, and out is then left as it was.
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

// Empty components are kept, so a doubled separator shows up as an empty string that Normalize
// later refuses. Even an empty input yields one empty component.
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

// Joins the first n parts, which must exist. Only the root ends in a backslash: n = 0 gives C:\, n
// = 2 gives C:\A\B.
std::string Key(char drive, const std::vector<std::string>& parts, size_t n) {
    std::string k(1, drive);
    k += ":";
    if (n == 0) return k + "\\";
    for (size_t i = 0; i < n; ++i) k += "\\" + parts[i];
    return k;
}

std::string ParentOf(const std::string& key) {
    size_t b = key.rfind('\\');
    // In C:\A the last backslash is at index 2 and must stay, giving C:\; in C:\A\B it is at 4 and
    // is dropped, giving C:\A.
    return b <= 2 ? key.substr(0, 3) : key.substr(0, b);
}

std::string BaseName(const std::string& key) { return key.substr(key.rfind('\\') + 1); }

std::vector<std::pair<std::string, NodePtr>> Children(const std::string& dirKey) {
    std::vector<std::pair<std::string, NodePtr>> out;
    for (const auto& [k, n] : dosFiles.nodes)
        if (k.size() > 3 && k[0] == dirKey[0] && ParentOf(k) == dirKey) out.push_back({k, n});
    // Sorting by creation number makes the listing follow the order in which entries were made,
    // whatever order the map has.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second->seq < b.second->seq; });
    return out;
}

uint32_t ClusterBytes(char d) { return (uint32_t)Drive(d).sectorsPerCluster * Drive(d).bytesPerSector; }

// Rounds up: with 4096-byte clusters, 4096 bytes take 1, 4097 take 2 and an empty file takes none.
uint64_t ClustersFor(char d, uint64_t size) { return (size + ClusterBytes(d) - 1) / ClusterBytes(d); }

uint64_t UsedClusters(char d) {
    uint64_t used = 0;
    for (const auto& [k, n] : dosFiles.nodes)
        if (k[0] == d && !n->dir) used += ClustersFor(d, n->data.size());
    return used;
}

}  // namespace

NodePtr NewNode(const std::string& key, bool dir, uint8_t attr) {
    auto n = std::make_shared<FileNode>();
    n->dir = dir;
    n->attr = attr;
    n->seq = ++dosFiles.nodeSeq;
    // Replaces a node already under this key, and does not check that the parent directory exists;
    // callers see to both.
    dosFiles.nodes[key] = n;
    return n;
}

// The largest size the file may grow to with the space left on its drive.
uint64_t MaxSize(char d, const FileNode& n) {
    // The file's own clusters count as well, slack included: 5000 bytes in 4096-byte clusters with
    // 10 free give (2 + 10) * 4096 = 49152.
    return (ClustersFor(d, n.data.size()) + FreeClusters(d)) * ClusterBytes(d);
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
    // The drive is tried before the directory is looked up, so a drive error wins over a missing
    // path.
    if (uint16_t e = ReachDrive(p.drive, LookUp)) {
        Fail(r, e);
        return false;
    }
    if (IsDirKey(ParentKey(p))) return true;
    Fail(r, DosErrPath);
    return false;
}

bool DrivePresent(char d) { return d >= 'A' && d <= 'Z' && dosFiles.drives[d - 'A'].present; }

// Indexes without a check: the letter must already be upper case and within A to Z.
DriveState& Drive(char d) { return dosFiles.drives[d - 'A']; }

// Works on the text alone: apart from the drive, nothing is checked for existence. With the
// current directory GAMES\OLD, ..\new\a.txt gives the parts GAMES, NEW, A.TXT. After an error the
// parts may be incomplete, so callers test err first.
Path Resolve(const std::string& path, bool wildLast) {
    Path p;
    size_t i = 0;
    p.drive = dosFiles.currentDrive;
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
    // An empty path is an error, but a bare C: passes and means that drive's current directory.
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
            // Going above the root is an error instead of staying at the root.
            if (p.parts.empty()) {
                p.err = DosErrPath;
                return p;
            }
            p.parts.pop_back();
            continue;
        }
        std::string n;
        if (!Normalize(c, wildLast && last, n)) {
            // A bad last component reads as a missing file, a bad one before it as a missing
            // directory. Wildcards are accepted in the last one only.
            p.err = last ? DosErrNotFound : DosErrPath;
            return p;
        }
        p.parts.push_back(n);
    }
    return p;
}

std::string Key(const Path& p) { return Key(p.drive, p.parts, p.parts.size()); }

// The root is its own parent.
std::string ParentKey(const Path& p) { return Key(p.drive, p.parts, p.parts.empty() ? 0 : p.parts.size() - 1); }

NodePtr Find(const std::string& key) {
    auto it = dosFiles.nodes.find(key);
    return it == dosFiles.nodes.end() ? nullptr : it->second;
}

bool IsDirKey(const std::string& key) {
    if (key.size() == 3) return DrivePresent(key[0]);
    NodePtr n = Find(key);
    return n && n->dir;
}

uint64_t FreeClusters(char d) {
    uint64_t used = UsedClusters(d), cap = Drive(d).capacityClusters;
    // PutFile does not check for space, so the files can exceed the capacity; without the test the
    // unsigned difference would wrap to a huge number.
    return cap > used ? cap - used : 0;
}

// InitRegs leaves the segments at 0, so a zero here means that the caller never set one. The run
// is then ended, and the handler must return at once on false.
bool SegOk(uint16_t seg, const Regs& r, const char* reg) {
    if (seg != 0) return true;
    char msg[120];
    snprintf(msg, sizeof msg, "INT 21h AH=%02Xh with %s=0: pass pc::Far(p).seg", r.ah, reg);
    EndRun(End::Fault, msg);
    return false;
}

std::string ReadAsciiz(uint16_t seg, uint16_t off) {
    std::string s;
    // A name without a terminator is cut at 128 characters instead of being read on through
    // memory.
    for (uint32_t i = 0; i < 128; ++i) {
        uint8_t c = *Addr(seg, off + i);
        if (!c) break;
        s += (char)c;
    }
    return s;
}

// Writes one byte more than the string's length, which the caller's buffer must have room for.
void WriteAsciiz(uint16_t seg, uint16_t off, const std::string& s) {
    WriteBytes(seg, off, s.data(), s.size());
    *Addr(seg, off + (uint32_t)s.size()) = 0;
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
    // Goes from the top level down, so that parents are created before their children; n = 0 does
    // nothing.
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
    // A drive that is already there keeps its files, geometry and current directory.
    if (!Drive(letter).present) Drive(letter) = DriveState{true, false, false, "", 8, 512, 16000};
}

void RemoveDrive(char letter) {
    // Resolving the root turns the letter to upper case and throws if the drive is absent.
    char d = Must(std::string(1, letter) + ":\\").drive;
    std::string prefix(1, d);
    for (auto it = dosFiles.nodes.begin(); it != dosFiles.nodes.end();)
        it = it->first.compare(0, 1, prefix) == 0 ? dosFiles.nodes.erase(it) : std::next(it);
    Drive(d) = DriveState{};
}

void SetWriteProtected(char drive, bool on) { Drive(Must(std::string(1, drive) + ":\\").drive).writeProtected = on; }

void SetNotReady(char drive, bool on) { Drive(Must(std::string(1, drive) + ":\\").drive).notReady = on; }

void SetDiskFree(char drive, uint32_t freeClusters, uint16_t sectorsPerCluster, uint16_t bytesPerSector) {
    char d = Must(std::string(1, drive) + ":\\").drive;
    DriveState& ds = Drive(d);
    // The cluster size has to be set before UsedClusters counts with it. A 5000-byte file takes 10
    // clusters of 512 bytes, so asking for 10 free gives a capacity of 20. Both sizes must be
    // nonzero, as ClustersFor divides by their product.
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
    // An existing file keeps its node, and with it its place in the directory listing; only its
    // attributes and bytes change.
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
    // The root has no node to find, so it is accepted by its empty parts.
    return !p.err && (p.parts.empty() || Find(Key(p)));
}

bool IsDir(const std::string& path) {
    Path p = Resolve(path, false);
    return !p.err && IsDirKey(Key(p));
}

// Returns a copy; a missing file, a directory and an empty file give the same empty result.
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
    // The directory bit, 10h, is added from the node's kind. A root, having no node, gives -1 like
    // a missing name.
    return n ? (n->attr | (n->dir ? 0x10 : 0)) : -1;
}

void SetFileAttr(const std::string& path, uint8_t attr) {
    Path p = Must(path);
    NodePtr n = p.parts.empty() ? nullptr : Find(Key(p));
    if (!n) throw std::invalid_argument("no such file: " + path);
    // Keeps read-only, hidden, system and archive; the volume label and directory bits are
    // dropped.
    n->attr = attr & 0x27;
}

void RemoveFile(const std::string& path) {
    Path p = Must(path);
    if (!p.parts.empty()) dosFiles.nodes.erase(Key(p));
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
    // Stored without drive or leading backslash, as GAMES\OLD, because Resolve splits it straight
    // into parts; the root is the empty string.
    for (size_t i = 0; i < p.parts.size(); ++i) cwd += (i ? "\\" : "") + p.parts[i];
    Drive(p.drive).cwd = cwd;
    dosFiles.currentDrive = p.drive;
}

std::string CurrentDir() {
    return std::string(1, dosFiles.currentDrive) + ":\\" + Drive(dosFiles.currentDrive).cwd;
}

}  // namespace sim
