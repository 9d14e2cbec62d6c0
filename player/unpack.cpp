// The packed picture's decoder: a byte-oriented LZ77 coder, read from the
// program file in pieces and written straight into the palette and video
// memory.  Each stream is a run of sequences until its output is full:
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

// The input buffer holds a piece of the file; before each sequence at least
// Lookahead bytes are in it (or all that the file has left), so that the
// sequence's codes are read without a test per byte: they take at most
// 1 + 252 + 2 + 252 bytes apart from the literals, which are copied in
// pieces (and a damaged one at most 1 + 256 + 2 + 256, as Extended stops).  A damaged stream may read into the stale bytes after the piece;
// that is found right after its codes.
constexpr uint16_t InputSize = 8192;   // a multiple of 4: the sum goes in words
constexpr uint16_t Lookahead = 528;
constexpr uint8_t Magic[4] = {'T', 'V', 'P', '1'};

uint8_t input[InputSize + Lookahead];
uint16_t inPos, inEnd;
uint16_t refillAt;          // a sequence that starts here or later refills first
uint16_t inSeg, inOff;      // where the input buffer is for FarCopy
uint32_t fileLeft;          // packed bytes not yet read from the file
uint32_t taken;             // packed bytes read from the file so far
uint32_t sum;
FileVar* source;
bool damaged;

uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// Moves what is left of the piece to the front and reads more behind it, a
// multiple of 4 bytes unless it is the file's last, adding it to the sum.
void Refill() {
    uint16_t keep = inEnd - inPos;
    for (uint16_t i = 0; i < keep; ++i) input[i] = input[inPos + i];
    inPos = 0;
    uint16_t n = (uint16_t)((InputSize - keep) & ~3u);
    if (n > fileLeft) n = (uint16_t)fileLeft;
    uint16_t got = 0;
    if (n) ReadBlock(*source, input + keep, n, &got);
    if (got != n) damaged = true;
    uint8_t* piece = input + keep;
    for (uint8_t i = 0; i < 3; ++i) piece[n + i] = 0;
    for (uint16_t i = 0; i < n; i += 4) {
        uint32_t w;
        __builtin_memcpy(&w, piece + i, 4);
        sum += w;
    }
    inEnd = keep + n;
    fileLeft -= n;
    taken += n;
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

// Literals beyond the piece in the buffer: copied piece by piece.
void LongLiterals(uint16_t seg, uint16_t out, uint16_t n) {
    while (n && !damaged) {
        if (inPos == inEnd) {
            Refill();
            if (inPos == inEnd) damaged = true;
            continue;
        }
        uint16_t k = inEnd - inPos;
        if (k > n) k = n;
        pc::FarCopy(seg, out, inSeg, inOff + inPos, k);
        inPos += k;
        out += k;
        n -= k;
    }
}

// One stream into exactly `size` bytes at seg:off; damaged when it does not
// fill them exactly or reads past what the file holds.
void Unpack(uint16_t seg, uint16_t off, uint16_t size) {
    uint16_t out = off, end = off + size, offset = 0;
    uint16_t pos = inPos;
    for (;;) {
        if (pos >= refillAt) {
            inPos = pos;
            Refill();
            pos = inPos;
        }
        uint8_t token = input[pos++];
        uint16_t n = token >> 4;
        if (n) {
            if (n == 15) n = Extended(15, pos);
            if (pos > inEnd || n > (uint16_t)(end - out)) break;
            if (n <= (uint16_t)(inEnd - pos)) {
                pc::FarCopy(seg, out, inSeg, inOff + pos, n);
                pos += n;
            } else {
                inPos = pos;
                LongLiterals(seg, out, n);
                pos = inPos;
            }
            out += n;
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
    uint8_t footer[PackedFooterSize];
    if (size < (int32_t)PackedFooterSize) return false;
    SeekFile(f, size - PackedFooterSize);
    uint16_t got = 0;
    ReadBlock(f, footer, PackedFooterSize, &got);
    if (got != PackedFooterSize) return false;
    for (uint8_t i = 0; i < 4; ++i)
        if (footer[13 + i] != Magic[i]) return false;
    for (uint8_t i = 0; i < PackedOptionCount; ++i) t.options[i] = footer[i];
    t.paletteBytes = Le16(footer + 5);
    t.pixelBytes = Le16(footer + 7);
    t.sum = (uint32_t)Le16(footer + 9) | (uint32_t)Le16(footer + 11) << 16;
    t.start = size - PackedFooterSize - t.paletteBytes - t.pixelBytes;
    return t.paletteBytes != 0 && t.pixelBytes != 0 && t.start >= 0;
}

bool UnpackPicture(FileVar& f, const PackedTrailer& t, uint8_t* palette, uint16_t pixelSeg) {
    pc::FarPtr in = pc::Far(input), pal = pc::Far(palette);
    inSeg = in.seg;
    inOff = in.off;
    inPos = inEnd = refillAt = 0;
    fileLeft = (uint32_t)t.paletteBytes + t.pixelBytes;
    taken = sum = 0;
    source = &f;
    damaged = false;
    SeekFile(f, t.start);
    // Each stream must end exactly at its length; the pixel stream goes on
    // from the same piece of input.
    Unpack(pal.seg, pal.off, PaletteSize);
    if (taken - (inEnd - inPos) != t.paletteBytes) damaged = true;
    if (!damaged) Unpack(pixelSeg, 0, PixelBlockSize);
    return !damaged && fileLeft == 0 && inPos == inEnd && sum == t.sum;
}
