// SPDX-License-Identifier: GPL-3.0-or-later
// Screen files, intro trailers and safe file writing.
#include "tools/tvr/screen.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <fcntl.h>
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

fs::path TempBeside(const fs::path& p) {
    std::string pid = std::to_string(getpid());
    if (IsStdio(p)) {
        std::error_code ec;
        fs::path dir = fs::temp_directory_path(ec);
        return (ec ? fs::path("/tmp") : dir) / (".tvr-stdout-" + pid + ".tmp");
    }
    fs::path dir = p.parent_path();
    std::string name = "." + p.filename().string() + ".tvr-" + pid + ".tmp";
    return dir.empty() ? fs::path(name) : dir / name;
}

bool CommitTemp(const fs::path& tmp, const fs::path& p, std::string& err) {
    std::error_code ec;
    if (IsStdio(p)) {
        std::vector<uint8_t> bytes;
        bool ok = ReadFile(tmp, bytes, err) && WriteStdout(bytes.data(), bytes.size(), err);
        fs::remove(tmp, ec);
        return ok;
    }
    fs::rename(tmp, p, ec);
    if (ec) {
        err = WriteFailure(p.string(), ec.value());
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

bool WriteFileSafely(const fs::path& p, const std::vector<uint8_t>& bytes, std::string& err) {
    if (IsStdio(p)) return WriteStdout(bytes.data(), bytes.size(), err);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        err = p.string() + ": is a directory";
        return false;
    }
    fs::path tmp = TempBeside(p);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        err = WriteFailure(p.string(), errno);
        return false;
    }
    int error = 0;
    bool ok = WriteAll(fd, bytes.data(), bytes.size(), error);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        err = WriteFailure(p.string(), error);
        fs::remove(tmp, ec);
        return false;
    }
    return CommitTemp(tmp, p, err);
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
