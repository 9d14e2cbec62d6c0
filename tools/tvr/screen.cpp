// SPDX-License-Identifier: GPL-3.0-or-later
// Screen files, intro trailers and safe file writing.
#include "tools/tvr/screen.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <iostream>
#include <unistd.h>

#include "tools/tvr/pack.h"

namespace fs = std::filesystem;

namespace tvr {

uint8_t Reduce8(uint8_t v) {
    int best = 0, bestDist = 256;
    for (int v6 = 0; v6 < 64; ++v6) {
        int d = std::abs(Expand6((uint8_t)v6) - (int)v);
        if (d < bestDist) {
            best = v6;
            bestDist = d;
        }
    }
    return (uint8_t)best;
}

std::vector<uint8_t> ScreenFileBytes(const Screen& s) {
    std::vector<uint8_t> b(s.palette.begin(), s.palette.end());
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    return b;
}

Screen ScreenFromBytes(const uint8_t* b) {
    Screen s;
    std::memcpy(s.palette.data(), b, PaletteBytes);
    std::memcpy(s.pixels.data(), b + PaletteBytes, PixelBytes);
    return s;
}

std::vector<uint8_t> IntroFileBytes(const std::vector<uint8_t>& stub, const Screen& s,
                                    const IntroOptions& o) {
    std::vector<uint8_t> b = stub;
    std::vector<uint8_t> sc = ScreenFileBytes(s);
    b.insert(b.end(), sc.begin(), sc.end());
    uint8_t t[OptionCount];
    t[UseFadeIn] = o.fadeIn ? 1 : 0;
    t[UseFadeOut] = o.fadeOut ? 1 : 0;
    t[FadeInSound] = o.fadeInSound ? 1 : 0;
    t[FadeOutSound] = o.fadeOutSound ? 1 : 0;
    t[StepDelay] = o.delay;
    b.insert(b.end(), t, t + OptionCount);
    return b;
}

std::string InName(const fs::path& p) { return IsStdio(p) ? "standard input" : p.string(); }
std::string OutName(const fs::path& p) { return IsStdio(p) ? "standard output" : p.string(); }

namespace {

// What an errno value means to a user, in the words of tvr's messages.
std::string Cause(int error) {
    switch (error) {
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EROFS: return "the file system is read-only";
    case EACCES:
    case EPERM: return "permission denied";
    case EPIPE: return "the reader closed the pipe";
    case ENOENT: return "no such file or folder";
    case ENOTDIR: return "a part of its path is not a folder";
    case EFBIG: return "the file would be larger than the file system allows";
    case ENAMETOOLONG: return "the name is too long";
    case EIO: return "the device reports an input/output error";
    default: break;
    }
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = (char)std::tolower((unsigned char)text[0]);
    return text;
}

}  // namespace

std::string WriteFailure(const std::string& name, int error) {
    return name + ": cannot write: " + (error == ENOENT ? "the folder it goes in does not exist" : Cause(error));
}

namespace {

// Every byte of an open descriptor, to its end.
bool ReadAll(int fd, std::vector<uint8_t>& out, int& error) {
    out.clear();
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            return false;
        }
        if (n == 0) return true;
        out.insert(out.end(), buffer, buffer + n);
    }
}

bool WriteAll(int fd, const uint8_t* data, size_t size, int& error) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// Standard output as one whole file; a full disk behind a redirection shows
// at the flush, which is why it is made here.
bool WriteStdout(const uint8_t* data, size_t size, std::string& err) {
    std::cout.flush();
    int error = 0;
    if (!WriteAll(STDOUT_FILENO, data, size, error) || (::fsync(STDOUT_FILENO) != 0 && errno == ENOSPC)) {
        err = WriteFailure("standard output", error ? error : errno);
        return false;
    }
    return true;
}

}  // namespace

bool ReadFile(const fs::path& p, std::vector<uint8_t>& out, std::string& err) {
    int error = 0;
    if (IsStdio(p)) {
        if (!ReadAll(STDIN_FILENO, out, error)) {
            err = "standard input: cannot read: " + Cause(error);
            return false;
        }
        return true;
    }
    std::error_code ec;
    if (!fs::exists(p, ec)) {
        err = p.string() + ": no such file";
        return false;
    }
    if (fs::is_directory(p, ec)) {
        err = p.string() + ": is a directory";
        return false;
    }
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = p.string() + ": cannot open: " + Cause(errno);
        return false;
    }
    bool ok = ReadAll(fd, out, error);
    ::close(fd);
    if (!ok) {
        err = p.string() + ": cannot read: " + Cause(error);
        return false;
    }
    return true;
}

bool LoadScreenOrIntro(const fs::path& p, Loaded& out, std::string& err) {
    if (!ReadFile(p, out.bytes, err)) return false;
    out.what = Identify(out.bytes);
    if (out.what.kind == Kind::Screen) {
        out.intro = false;
        out.screen = ScreenFromBytes(out.bytes.data());
        return true;
    }
    if (out.what.kind == Kind::Intro && out.what.packed) {
        out.intro = true;
        PackedLayout layout;
        if (LoadPackedIntro(out.bytes, out.screen, out.options, layout, err)) return true;
        err = InName(p) + ": " + err;
        return false;
    }
    if (out.what.kind == Kind::Intro) {
        const uint8_t* t = out.bytes.data() + out.bytes.size() - TrailerBytes;
        out.intro = true;
        out.screen = ScreenFromBytes(t);
        const uint8_t* o = t + ScreenBytes;
        out.options = IntroOptions{o[UseFadeIn] != 0, o[UseFadeOut] != 0, o[FadeInSound] != 0,
                                   o[FadeOutSound] != 0, o[StepDelay]};
        return true;
    }
    err = WrongKind(InName(p), out.what, "a screen file or an intro program") +
          (out.what.kind == Kind::Picture ? " (make a screen file of it with 'tvr import')" : "");
    return false;
}

namespace {

std::atomic<Replace> replacing{Replace::Writable};

mode_t Umask() {
    static const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

// The file a name leads to: symbolic links followed to their end, each
// relative one from its own folder.  A loop of links is refused.
bool Target(const fs::path& p, fs::path& target, std::string& err) {
    target = p;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::error_code ec;
        fs::path to = fs::read_symlink(target, ec);
        if (ec) return true;
        target = to.is_absolute() ? to : target.parent_path() / to;
    }
    err = p.string() + ": cannot write: too many symbolic links on the way to the file";
    return false;
}

// Bytes written into a file that stays where it is: a device or a pipe.
bool WriteInPlace(const fs::path& name, const fs::path& target, const std::vector<uint8_t>& bytes, std::string& err) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    int error = 0;
    if (fd < 0 || !WriteAll(fd, bytes.data(), bytes.size(), error)) {
        err = WriteFailure(name.string(), fd < 0 ? errno : error);
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

// One output on its way: its bytes in a temporary file beside the file they
// replace, readable by the owner alone until they are in place.
struct Staged {
    fs::path name, target, tmp;
    bool inPlace = false;  // a device or a pipe, or standard output
    const std::vector<uint8_t>* bytes = nullptr;
};

bool Stage(Staged& s, std::string& err) {
    std::string name = s.target.filename().string();
    fs::path dir = s.target.parent_path();
    std::string pattern = (dir.empty() ? fs::path(".") : dir) / ("." + name + ".tvr-XXXXXX");
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back(0);
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        err = WriteFailure(s.name.string(), errno);
        return false;
    }
    s.tmp = path.data();
    int error = 0;
    bool ok = WriteAll(fd, s.bytes->data(), s.bytes->size(), error);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        err = WriteFailure(s.name.string(), error);
        std::error_code ec;
        fs::remove(s.tmp, ec);
        return false;
    }
    return true;
}

// The staged file in the place of its target, with the replaced file's
// permission bits and, where the process may give them, its owner and group;
// a new file gets the usual rights (0666 less the umask).
bool Commit(Staged& s, std::string& err) {
    if (s.inPlace)
        return IsStdio(s.name) ? WriteStdout(s.bytes->data(), s.bytes->size(), err)
                               : WriteInPlace(s.name, s.target, *s.bytes, err);
    struct stat old;
    mode_t mode = 0666 & ~Umask();
    if (::stat(s.target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
        if (::chown(s.tmp.c_str(), old.st_uid, old.st_gid) != 0) {
            // Not the owner: the group where we are in it, and no set-id bits
            // for a file of another owner.
            mode &= 0777;
            if (::chown(s.tmp.c_str(), (uid_t)-1, old.st_gid) != 0) {
                // Neither: the file is ours, with the bits it had.
            }
        }
    }
    std::error_code ec;
    if (::chmod(s.tmp.c_str(), mode) != 0 || ::rename(s.tmp.c_str(), s.target.c_str()) != 0) {
        err = WriteFailure(s.name.string(), errno);
        fs::remove(s.tmp, ec);
        return false;
    }
    return true;
}

}  // namespace

void SetReplace(Replace r) { replacing = r; }

bool CheckOutput(const fs::path& p, std::string& err) {
    if (IsStdio(p)) return true;
    fs::path target;
    if (!Target(p, target, err)) return false;
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return true;
    if (S_ISDIR(st.st_mode)) {
        err = p.string() + ": is a directory";
        return false;
    }
    Replace r = replacing;
    if (r == Replace::Never) {
        err = p.string() + ": exists; kept as it is (-n)";
        return false;
    }
    bool readOnly = (st.st_mode & 0222) == 0 || (::access(target.c_str(), W_OK) != 0 && errno == EACCES);
    if (S_ISREG(st.st_mode) && readOnly && r != Replace::Always) {
        err = p.string() + ": is read-only; not replaced (-f replaces it)";
        return false;
    }
    return true;
}

bool WriteFilesSafely(const std::vector<std::pair<fs::path, const std::vector<uint8_t>*>>& files, std::string& err) {
    std::vector<Staged> staged(files.size());
    auto drop = [&] {
        std::error_code ec;
        for (Staged& s : staged)
            if (!s.tmp.empty()) fs::remove(s.tmp, ec);
    };
    for (size_t i = 0; i < files.size(); ++i) {
        Staged& s = staged[i];
        s.name = files[i].first;
        s.bytes = files[i].second;
        if (!CheckOutput(s.name, err)) return drop(), false;
        if (IsStdio(s.name)) {
            s.inPlace = true;
            continue;
        }
        if (!Target(s.name, s.target, err)) return drop(), false;
        struct stat st;
        s.inPlace = ::stat(s.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        if (!s.inPlace && !Stage(s, err)) return drop(), false;
    }
    for (size_t i = 0; i < staged.size(); ++i)
        if (!Commit(staged[i], err)) {
            std::error_code ec;
            for (size_t k = i + 1; k < staged.size(); ++k)
                if (!staged[k].tmp.empty()) fs::remove(staged[k].tmp, ec);
            return false;
        }
    return true;
}

bool WriteFileSafely(const fs::path& p, const std::vector<uint8_t>& bytes, std::string& err) {
    return WriteFilesSafely({{p, &bytes}}, err);
}

bool SameFile(const fs::path& a, const fs::path& b) {
    if (IsStdio(a) || IsStdio(b)) return false;
    std::error_code ec1, ec2;
    if (fs::exists(a, ec1) && fs::exists(b, ec2)) {
        std::error_code ec;
        if (fs::equivalent(a, b, ec)) return true;
    }
    fs::path ca = fs::weakly_canonical(fs::absolute(a), ec1);
    fs::path cb = fs::weakly_canonical(fs::absolute(b), ec2);
    return !ec1 && !ec2 && ca == cb;
}

}  // namespace tvr
