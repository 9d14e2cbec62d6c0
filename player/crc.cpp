// SPDX-License-Identifier: GPL-3.0-or-later
// The host build's CRC-32 for the packed player (the DOS build has its own,
// player/crc.S): the same code, a byte at a time, read through the seam.
#include "player/unpack.h"

#include "machine/pc.h"

namespace {

uint32_t table[256];

}  // namespace

extern "C" void CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? c >> 1 ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
}

extern "C" uint32_t CrcUpdate(uint32_t crc, uint32_t at, uint16_t n) {
    uint16_t seg = (uint16_t)(at >> 16), off = (uint16_t)at;
    for (uint16_t i = 0; i < n; ++i) crc = crc >> 8 ^ table[(crc ^ pc::Peek8(seg, (uint16_t)(off + i))) & 255];
    return crc;
}
