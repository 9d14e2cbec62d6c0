// SPDX-License-Identifier: GPL-3.0-or-later
// Packed intros on the host: the packer, its decoder (the same format the
// packed player unpacks, player/unpack.cpp) and the packed intro's layout.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tvr/screen.h"

namespace tvr {

constexpr size_t PackedFooterBytes = 17;
constexpr size_t PackedStubMaxBytes = 5632;  // the link keeps TVR_PAK.EXE within this

// One stream: the smallest coding the packer finds of `data` that the packed
// player unpacks within UnpackCyclesBudget (the unpacker's work grows with
// its matches, so a picture of many short ones gets fewer, longer ones).
std::vector<uint8_t> PackBytes(const std::vector<uint8_t>& data);

// The unpacker's work on one stream, as the model below counts it.
struct UnpackWork {
    size_t sequences = 0, literalRuns = 0;
};
UnpackWork Work(const std::vector<uint8_t>& packed, size_t size);
// The packed player's unpacking time of a stream in emulated instructions
// (DOSBox counts one cycle per instruction and per byte a string
// instruction moves), fitted to TVR_UNPB's figures in DOSBox-X
// (tests/e2e/bench/pack.mjs, docs/packed.md): a fixed part for the 64007
// bytes written, their one copy to video memory and the CRC's tables, 3.2
// per packed byte read and taken into the CRC, and so much per sequence and
// per run of literals (most of them taken by the quick loop,
// player/unpack_quick.S).
constexpr uint32_t UnpackCyclesBase = 112000;
constexpr uint32_t UnpackCyclesPerPackedByteTenths = 32;
constexpr uint32_t UnpackCyclesPerSequence = 41;
constexpr uint32_t UnpackCyclesPerLiteralRun = 21;
// 385000: 85.6 ms at the 4500 cycles per ms that model a 386DX at 25 MHz,
// under the 90 ms allowed by the model's error (fitted by least squares over
// 36 pictures, it gave up to 1.5 ms less than measured; the tick's
// resolution is 2.7 ms).
constexpr uint32_t UnpackCyclesBudget = 385000;
uint32_t UnpackCycles(size_t size, size_t packedBytes, const UnpackWork& w);
// Decodes one stream into exactly `size` bytes; false (with a reason) when
// the stream does not decode to exactly that or has bytes left over.
bool UnpackBytes(const uint8_t* packed, size_t n, size_t size, std::vector<uint8_t>& out, std::string& why);

// The footer's check of a packed intro, "TVP2": the CRC-32 (as zlib's crc32,
// which `crc` goes on from) of both streams and then the footer's first 9
// bytes (the options and the lengths).
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0);
uint32_t PackedCrc(const std::vector<uint8_t>& streams, const uint8_t* footer);
// The older form's, "TVP1": the 32-bit sum of the streams taken as
// little-endian words, the last filled with zeros (tvr still reads those).
uint32_t PackedSum(const std::vector<uint8_t>& bytes);

// The 17-byte footer over `streams`: the palette stream's `pal` bytes and
// then the pixel stream's `pix`, the 5 option bytes given.
std::vector<uint8_t> PackedFooter(const uint8_t* options, size_t pal, size_t pix, const std::vector<uint8_t>& streams);
// The packed intro: the packed stub, the palette and pixel-block streams and the footer.
std::vector<uint8_t> PackedIntroBytes(const std::vector<uint8_t>& stub, const Screen& s, const IntroOptions& o);

// True when the file ends with a packed intro's footer.
bool LooksPacked(const std::vector<uint8_t>& bytes);
// The bytes in front of a packed intro's streams, as its footer's lengths
// give them; false when those do not fit in the file.
bool PackedProgramBytes(const std::vector<uint8_t>& bytes, size_t& program);

struct PackedLayout {
    size_t stubBytes = 0, paletteBytes = 0, pixelBytes = 0;
    bool crc = true;  // "TVP2", checked by a CRC-32; false: "TVP1", by a sum
};
// A packed intro read back: its picture and options; err says what is wrong
// with one that does not unpack.
bool LoadPackedIntro(const std::vector<uint8_t>& bytes, Screen& screen, IntroOptions& options, PackedLayout& layout,
                     std::string& err);

}  // namespace tvr
