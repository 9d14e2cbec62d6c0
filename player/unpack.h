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
//   9   4  32-bit sum of both streams as little-endian 32-bit words, the
//          last one filled with zeros
//   13  4  "TVP1"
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
    uint32_t sum;
    uint32_t magic;         // "TVP1"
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
// sum): video memory is then untouched and the palette holds a part of the
// picture.
bool UnpackPicture(FileVar& f, const PackedTrailer& t, uint8_t* palette);
