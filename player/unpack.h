// SPDX-License-Identifier: GPL-3.0-or-later
// Packed intros: the trailer's layout and its unpacking into the player's
// buffers (docs/packed.md describes the format).
//
// A packed intro is the packed stub TVR_PAK.EXE followed by the packed
// palette stream, the packed pixel-block stream and a 17-byte footer at the
// very end of the file:
//   0   5  the option bytes, as in every intro
//   5   2  length of the palette stream (little-endian)
//   7   2  length of the pixel-block stream
//   9   4  CRC-32 of both streams and then the footer's first 9 bytes
//   13  4  "TVP2"
// (Intros of the older form "TVP1", with a 32-bit sum where the CRC is, carry
// their own stub and are unpacked by it.)
#pragma once
#include <stdint.h>

#include "common/console.h"

constexpr uint16_t PackedFooterSize = 17;
constexpr uint8_t PackedOptionCount = 5;

// The footer as it lies in the file (the PC is little-endian), then where
// the streams start.
struct __attribute__((packed)) PackedTrailer {
    uint8_t options[PackedOptionCount];
    uint16_t paletteBytes;  // packed
    uint16_t pixelBytes;    // packed
    uint32_t crc;
    uint32_t magic;         // "TVP2"
    int32_t start;          // file offset of the palette stream
};
static_assert(sizeof(PackedTrailer) == PackedFooterSize + 4, "the footer's layout");

// Reads the footer at the end of a file of `size` bytes and checks that the
// streams it gives fit in front of it; false for anything else.
bool FindPackedTrailer(FileVar& f, int32_t size, PackedTrailer& t);

// Unpacks the palette stream into `palette` (768 bytes in the program's own
// segment) and the pixel-block stream into the program's far block
// (pc::FarBlock, 64007 bytes), reading the file from t.start, and once both
// are whole copies the pixel block into video memory (A000:0000) in one go.
// Nothing is written outside those buffers, whatever the file holds; false
// when the streams are damaged (bad codes, lengths, a short file or a wrong
// CRC): video memory is then untouched and the palette holds a part of the
// picture.
bool UnpackPicture(FileVar& f, const PackedTrailer& t, uint8_t* palette);

// The CRC-32 (polynomial EDB88320h, reflected) the footer holds: CrcTables
// builds its tables, CrcUpdate goes on from `crc` over n bytes at
// seg << 16 | off, without the first and last inversion (player/crc.S in the
// DOS build, player/crc.cpp on the host).
extern "C" void CrcTables();
extern "C" uint32_t CrcUpdate(uint32_t crc, uint32_t at, uint16_t n);
