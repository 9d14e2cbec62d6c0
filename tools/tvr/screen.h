// SPDX-License-Identifier: GPL-3.0-or-later
// Screen files and intro programs as the host tool sees them: the 64775-byte
// screen file (palette of 6-bit DAC values + the pixel block), the intro
// trailer, the 6-bit colour grid, and careful reading and writing of files.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/intro_layout.h"
#include "tools/tvr/kind.h"

namespace tvr {

// The layout the DOS programs use (common/intro_layout.h).
constexpr size_t PaletteBytes = PaletteSize;
constexpr size_t PixelBytes = PixelBlockSize;
constexpr size_t ScreenBytes = ScreenFileSize;  // 64775
constexpr size_t OptionBytes = OptionCount;
constexpr size_t TrailerBytes = TrailerSize;  // 64780
constexpr size_t StubBytes = StubSize;
constexpr size_t IntroBytes = IntroSize;  // 70492
constexpr int Width = 320, Height = 200;
constexpr size_t VisibleBytes = (size_t)Width * Height;  // 64000

struct Screen {
    std::array<uint8_t, PaletteBytes> palette{};  // red, green, blue per entry, DAC values
    std::array<uint8_t, PixelBytes> pixels{};     // 320 x 200 colour numbers, then 7 more bytes
};

struct IntroOptions {
    bool fadeIn = false, fadeOut = false, fadeInSound = false, fadeOutSound = false;
    uint8_t delay = 1;  // ms per fade pass
};

// What a file given to export, info or preview turned out to be.
struct Loaded {
    Screen screen;
    bool intro = false;  // true: the last 64780 bytes of an intro program
    IntroOptions options;
    std::vector<uint8_t> bytes;  // the whole file as read
    Identified what;             // what its content showed it to be
    std::string player;          // an intro's program part, where it is known ("the player stub X, byte for byte")
};

// The 6-bit DAC value v (its low 6 bits, as the DAC keeps them) as 8 bits.
inline uint8_t Expand6(uint8_t v) {
    v &= 63;
    return (uint8_t)((v << 2) | (v >> 4));
}
// The 6-bit value whose 8-bit form comes closest to v (ties to the lower one);
// values on the grid come back exactly.
uint8_t Reduce8(uint8_t v);

std::vector<uint8_t> ScreenFileBytes(const Screen& s);
Screen ScreenFromBytes(const uint8_t* b);  // 64775 bytes
std::vector<uint8_t> IntroFileBytes(const std::vector<uint8_t>& stub, const Screen& s,
                                    const IntroOptions& o);

// "-" names standard input (of a command's one input) or standard output
// (of its one output).
inline bool IsStdio(const std::filesystem::path& p) { return p == "-"; }
// The name of a file as messages give it.
std::string InName(const std::filesystem::path& p);
std::string OutName(const std::filesystem::path& p);
// Why a write to `name` failed, from errno: a full disk is named as such.
std::string WriteFailure(const std::string& name, int error);

// Reads a whole file ("-": standard input); on failure err says why.
bool ReadFile(const std::filesystem::path& p, std::vector<uint8_t>& out, std::string& err);
// A screen file or an intro program, told by content (Identify), a packed
// one unpacked (tools/tvr/pack.h); anything else is refused with a message
// that says what the file is.
bool LoadScreenOrIntro(const std::filesystem::path& p, Loaded& out, std::string& err);
// How an output that exists already is treated: replaced unless it is
// read-only (the default), never replaced (-n), or replaced read-only too
// (-f).  One setting for the whole run.
enum class Replace { Writable, Never, Always };
void SetReplace(Replace r);
// Whether p may be written under that setting (nothing is changed): a
// folder, a kept or a read-only output is refused with a message.
bool CheckOutput(const std::filesystem::path& p, std::string& err);
// Writes through a temporary file in the folder of the file the name leads
// to (a symbolic link is written through) and renames it into place, so a
// failure leaves the file as it was; the replaced file's permission bits,
// and its owner where the process may, are kept.  A device or a pipe is
// written in place; "-" writes to standard output.
bool WriteFileSafely(const std::filesystem::path& p, const std::vector<uint8_t>& bytes,
                     std::string& err);
// Several files, each written so; none is changed unless all could be made.
bool WriteFilesSafely(const std::vector<std::pair<std::filesystem::path, const std::vector<uint8_t>*>>& files,
                      std::string& err);
// True when both names lead to the same file (or would, once created).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tvr
