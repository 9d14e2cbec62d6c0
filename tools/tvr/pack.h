// Packed intros on the host: the packer, its decoder (the same format the
// packed player unpacks, player/unpack.cpp) and the packed intro's layout.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tvr/screen.h"

namespace tvr {

constexpr size_t PackedFooterBytes = 17;
constexpr size_t PackedStubMaxBytes = 4608;  // the link keeps TVR_PAK.EXE within this

// One stream: the smallest coding the packer finds of `data`.
std::vector<uint8_t> PackBytes(const std::vector<uint8_t>& data);
// Decodes one stream into exactly `size` bytes; false (with a reason) when
// the stream does not decode to exactly that or has bytes left over.
bool UnpackBytes(const uint8_t* packed, size_t n, size_t size, std::vector<uint8_t>& out, std::string& why);

// The 32-bit sum of bytes taken as little-endian words, the last filled with zeros.
uint32_t PackedSum(const std::vector<uint8_t>& bytes);

// The packed intro: the packed stub, the palette and pixel-block streams and the footer.
std::vector<uint8_t> PackedIntroBytes(const std::vector<uint8_t>& stub, const Screen& s, const IntroOptions& o);

// True when the file ends with a packed intro's footer.
bool LooksPacked(const std::vector<uint8_t>& bytes);

struct PackedLayout {
    size_t stubBytes = 0, paletteBytes = 0, pixelBytes = 0;
};
// A packed intro read back: its picture and options; err says what is wrong
// with one that does not unpack.
bool LoadPackedIntro(const std::vector<uint8_t>& bytes, Screen& screen, IntroOptions& options, PackedLayout& layout,
                     std::string& err);

}  // namespace tvr
