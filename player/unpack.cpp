// SPDX-License-Identifier: GPL-3.0-or-later
// The packed picture's decoder: a byte-oriented LZ77 coder, read from the
// program file in pieces and written into the palette and a pixel block in
// RAM (the far block), which goes to video memory in one copy once it is
// whole: matches are read back from RAM, and a slow video card is written
// once, 4 bytes at a time.  Each stream is a run of sequences until its output is full:
//   token   high 4 bits: literal count L, low 4 bits: match code M
//   [L = 15: more literal count, bytes added while each is 255]
//   L literal bytes
//   -- the stream ends here when its output is full --
//   offset  0: the previous match's offset; 1..127: that offset;
//           128..255 and one more byte b: (first - 128) * 256 + b + 128
//   [M = 15: more match length, bytes added while each is 255]
//   match of M + 2 bytes (17 and up for M = 15) copied from `offset` bytes back
//   -- the stream ends here when its output is full --
#include "player/unpack.h"

#include "common/screenfile.h"
#include "machine/pc.h"

namespace {

// The input buffer holds a piece of the file; before each sequence, and
// after a run of literals, at least Lookahead bytes are in it (or all that
// the file has left), so that the codes are read without a test per byte:
// a token and its literal count take at most 1 + 252 bytes, an offset and
// a match length 2 + 252 (a damaged stream's at most 1 + 256 and 2 + 256,
// as Extended stops).  Runs of literals are copied in pieces that end at
// the refill mark.  A damaged stream may read into the stale bytes after
// the piece; that is found right after its codes.
constexpr uint16_t InputSize = 8192;
constexpr uint16_t Lookahead = 528;
constexpr uint32_t Magic = 'T' | 'V' << 8 | 'P' << 16 | (uint32_t)'2' << 24;
constexpr uint16_t FooterChecked = 9;  // the option bytes and the two lengths

uint8_t input[InputSize + Lookahead];
uint16_t inPos, inEnd;
uint16_t refillAt;          // a sequence that starts here or later refills first
uint32_t fileLeft;          // packed bytes not yet read from the file
uint32_t crc;
FileVar* source;
bool damaged;

// Moves what is left of the piece to the front and reads more behind it,
// taking it into the CRC.  The piece then starts at 0.
void Refill(uint16_t pos) {
    uint16_t keep = inEnd - pos;
    pc::FarPtr in = pc::Far(input);
    pc::FarCopy(in.seg, in.off, in.seg, in.off + pos, keep);
    uint16_t n = InputSize - keep;
    if (n > fileLeft) n = (uint16_t)fileLeft;
    uint16_t got = 0;
    if (n) ReadBlock(*source, input + keep, n, &got);
    if (got != n) damaged = true;
    crc = CrcUpdate(crc, (uint32_t)in.seg << 16 | (uint16_t)(in.off + keep), n);
    inEnd = keep + n;
    fileLeft -= n;
    refillAt = fileLeft && !damaged ? inEnd - Lookahead : 0xFFFF;
}

// A count of base + the bytes that follow while each is 255.
uint16_t Extended(uint16_t base, uint16_t& pos) {
    uint8_t b;
    do {
        b = input[pos++];
        base += b;
    } while (b == 255 && base < 0xFF00);
    return base;
}

// The quick loop of the DOS build (player/unpack_quick.S), which takes the
// plain sequences and leaves the rest here; the host build has none.
struct QuickState {
    uint16_t in, limit, inEnd;  // near addresses in the input buffer
    uint16_t out, outEnd, outStart, offset, seg;
};
extern "C" void UnpackQuick(QuickState* s) __attribute__((weak));

// One stream into exactly `size` bytes at seg:off; damaged when it does not
// fill them exactly or reads past what the file holds.
void Unpack(uint16_t seg, uint16_t off, uint16_t size) {
    uint16_t out = off, end = off + size, offset = 0;
    uint16_t pos = inPos;
    for (;;) {
        if (pos >= refillAt) {
            Refill(pos);
            pos = 0;
        }
        if (UnpackQuick) {
            uint16_t base = pc::Far(input).off;
            QuickState q{(uint16_t)(base + pos), (uint16_t)(base + (refillAt < inEnd ? refillAt : inEnd)),
                         (uint16_t)(base + inEnd), out, end, off, offset, seg};
            UnpackQuick(&q);
            pos = (uint16_t)(q.in - base);
            out = q.out;
            offset = q.offset;
            if (out == end) break;
            if (pos >= refillAt) continue;
        }
        uint8_t token = input[pos++];
        uint16_t n = token >> 4;
        if (n) {
            if (n == 15) n = Extended(15, pos);
            if (pos > inEnd || n > (uint16_t)(end - out)) break;
            // In pieces when the run goes on beyond the buffer, each ending
            // at the refill mark (at the end of the piece, once the file
            // has no more), so that the codes after the run are in the buffer.
            while (n) {
                if (pos >= refillAt) {
                    Refill(pos);
                    pos = 0;
                }
                uint16_t k = (refillAt < inEnd ? refillAt : inEnd) - pos;
                if (!k) damaged = true;
                if (damaged) break;
                if (k > n) k = n;
                pc::FarPtr in = pc::Far(input);
                pc::FarCopy(seg, out, in.seg, in.off + pos, k);
                pos += k;
                out += k;
                n -= k;
            }
            if (out == end || damaged) break;
        }
        uint8_t first = input[pos++];
        if (first >= 128) offset = (uint16_t)((first - 128) << 8 | input[pos++]) + 128;
        else if (first) offset = first;
        n = (token & 15) + 2;
        if (n == 17) n = Extended(17, pos);
        if (pos > inEnd || offset == 0 || offset > (uint16_t)(out - off) || n > (uint16_t)(end - out)) break;
        pc::FarCopy(seg, out, seg, out - offset, n);
        out += n;
        if (out == end) break;
    }
    inPos = pos;
    if (out != end || pos > inEnd) damaged = true;
}

}  // namespace

bool FindPackedTrailer(FileVar& f, int32_t size, PackedTrailer& t) {
    if (size < (int32_t)PackedFooterSize) return false;
    SeekFile(f, size - PackedFooterSize);
    uint16_t got = 0;
    ReadBlock(f, &t, PackedFooterSize, &got);
    t.start = size - PackedFooterSize - t.paletteBytes - t.pixelBytes;
    return got == PackedFooterSize && t.magic == Magic && t.paletteBytes != 0 && t.pixelBytes != 0 && t.start >= 0;
}

bool UnpackPicture(FileVar& f, const PackedTrailer& t, uint8_t* palette) {
    pc::FarPtr pal = pc::Far(palette);
    inPos = inEnd = refillAt = 0;
    fileLeft = (uint32_t)t.paletteBytes + t.pixelBytes;
    crc = 0xFFFFFFFF;
    CrcTables();
    source = &f;
    damaged = false;
    SeekFile(f, t.start);
    // Each stream must end exactly at its length; the pixel stream goes on
    // from the same piece of input.
    Unpack(pal.seg, pal.off, PaletteSize);
    uint32_t packed = (uint32_t)t.paletteBytes + t.pixelBytes;
    if (packed - fileLeft - (inEnd - inPos) != t.paletteBytes) damaged = true;
    uint16_t pixels = pc::FarBlock();
    if (!damaged) Unpack(pixels, 0, PixelBlockSize);
    if (damaged || fileLeft != 0 || inPos != inEnd) return false;
    // The footer's options and lengths are checked too: the picture shown
    // is the one packed, with the fades and tones it was packed with.
    pc::FarPtr footer = pc::Far(&t);
    if (~CrcUpdate(crc, (uint32_t)footer.seg << 16 | footer.off, FooterChecked) != t.crc) return false;
    pc::FarCopy32(VideoSegment, 0, pixels, 0, PixelBlockSize);
    return true;
}
