// Screen files, intro trailers and safe file writing.
#include "tools/tvr/screen.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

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
    b.push_back(o.fadeIn ? 1 : 0);
    b.push_back(o.fadeOut ? 1 : 0);
    b.push_back(o.fadeInSound ? 1 : 0);
    b.push_back(o.fadeOutSound ? 1 : 0);
    b.push_back(o.delay);
    return b;
}

bool ReadFile(const fs::path& p, std::vector<uint8_t>& out, std::string& err) {
    std::error_code ec;
    if (!fs::exists(p, ec)) {
        err = p.string() + ": no such file";
        return false;
    }
    if (fs::is_directory(p, ec)) {
        err = p.string() + ": is a directory";
        return false;
    }
    std::ifstream f(p, std::ios::binary);
    if (!f) {
        err = p.string() + ": cannot open: " + std::strerror(errno);
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (f.bad()) {
        err = p.string() + ": read error";
        return false;
    }
    return true;
}

bool LoadScreenOrIntro(const fs::path& p, Loaded& out, std::string& err) {
    if (!ReadFile(p, out.bytes, err)) return false;
    size_t n = out.bytes.size();
    if (n == ScreenBytes) {
        out.intro = false;
        out.screen = ScreenFromBytes(out.bytes.data());
        return true;
    }
    if (n > TrailerBytes) {
        const uint8_t* t = out.bytes.data() + n - TrailerBytes;
        out.intro = true;
        out.screen = ScreenFromBytes(t);
        const uint8_t* o = t + ScreenBytes;
        out.options = IntroOptions{o[0] != 0, o[1] != 0, o[2] != 0, o[3] != 0, o[4]};
        return true;
    }
    err = p.string() + ": " + std::to_string(n) +
          " bytes: neither a screen file (64775 bytes) nor an intro program (more than 64780 bytes)";
    return false;
}

fs::path TempBeside(const fs::path& p) {
    fs::path dir = p.parent_path();
    std::string name = "." + p.filename().string() + ".tvr-" + std::to_string(getpid()) + ".tmp";
    return dir.empty() ? fs::path(name) : dir / name;
}

bool CommitTemp(const fs::path& tmp, const fs::path& p, std::string& err) {
    std::error_code ec;
    fs::rename(tmp, p, ec);
    if (ec) {
        err = p.string() + ": cannot write: " + ec.message();
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

bool WriteFileSafely(const fs::path& p, const std::vector<uint8_t>& bytes, std::string& err) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        err = p.string() + ": is a directory";
        return false;
    }
    fs::path tmp = TempBeside(p);
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) {
            err = p.string() + ": cannot write: " + std::strerror(errno);
            return false;
        }
        f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
        f.close();
        if (!f) {
            err = p.string() + ": write error";
            fs::remove(tmp, ec);
            return false;
        }
    }
    return CommitTemp(tmp, p, err);
}

bool SameFile(const fs::path& a, const fs::path& b) {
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
