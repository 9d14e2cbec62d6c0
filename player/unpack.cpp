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

constexpr uint16_t InputSize = 8192;   // a multiple of 4: the sum goes in words
constexpr uint8_t Magic[4] = {'T', 'V', 'P', '1'};

uint8_t input[InputSize + 4];
uint16_t inPos, inEnd;
uint16_t inSeg, inOff;      // where the input buffer is for FarCopy
uint32_t fileLeft;          // packed bytes not yet read from the file
uint16_t streamLeft;        // bytes of the current stream not yet taken
uint32_t sum;
FileVar* source;
bool damaged;

uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// The next piece of the file into the input buffer, added to the sum.
bool Refill() {
    uint16_t n = fileLeft > InputSize ? InputSize : (uint16_t)fileLeft;
    uint16_t got = 0;
    if (n == 0) return false;
    ReadBlock(*source, input, n, &got);
    if (got != n) return false;
    for (uint8_t i = 0; i < 4; ++i) input[n + i] = 0;
    const uint32_t* w = (const uint32_t*)input;
    for (uint16_t i = 0; i < (uint16_t)((n + 3) / 4); ++i) sum += w[i];
    inPos = 0;
    inEnd = n;
    fileLeft -= n;
    return true;
}

// The next byte of the current stream; 0 once the stream or the file is
// used up, which marks the stream damaged.
uint8_t Next() {
    if (streamLeft == 0 || (inPos == inEnd && !Refill())) {
        damaged = true;
        return 0;
    }
    --streamLeft;
    return input[inPos++];
}

// A count of base + the bytes that follow while each is 255.
uint16_t Extended(uint16_t base) {
    uint8_t b;
    do {
        b = Next();
        if (damaged || base > 0xFFFF - 255) {
            damaged = true;
            return 0;
        }
        base += b;
    } while (b == 255);
    return base;
}

// One stream of `packed` bytes into exactly `size` bytes at seg:off.
void Unpack(uint16_t packed, uint16_t seg, uint16_t off, uint16_t size) {
    streamLeft = packed;
    uint16_t done = 0, offset = 0;
    while (!damaged) {
        uint8_t token = Next();
        uint16_t literals = token >> 4;
        if (literals == 15) literals = Extended(15);
        if (damaged || literals > size - done) break;
        while (literals) {
            if (streamLeft == 0 || (inPos == inEnd && !Refill())) {
                damaged = true;
                break;
            }
            uint16_t n = inEnd - inPos;
            if (n > literals) n = literals;
            if (n > streamLeft) n = streamLeft;
            pc::FarCopy(seg, off + done, inSeg, inOff + inPos, n);
            inPos += n;
            streamLeft -= n;
            done += n;
            literals -= n;
        }
        if (done == size) break;
        uint8_t first = Next();
        if (first >= 128) offset = (uint16_t)((first - 128) << 8 | Next()) + 128;
        else if (first) offset = first;
        uint16_t length = (token & 15) + 2;
        if (length == 17) length = Extended(17);
        if (damaged || offset == 0 || offset > done || length > size - done) break;
        pc::FarCopy(seg, off + done, seg, off + done - offset, length);
        done += length;
        if (done == size) break;
    }
    if (done != size || streamLeft != 0) damaged = true;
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
    inPos = inEnd = 0;
    fileLeft = (uint32_t)t.paletteBytes + t.pixelBytes;
    sum = 0;
    source = &f;
    damaged = false;
    SeekFile(f, t.start);
    Unpack(t.paletteBytes, pal.seg, pal.off, PaletteSize);
    // The pixel stream goes on from where the palette stream ended: the
    // input buffer may already hold its first bytes.
    Unpack(t.pixelBytes, pixelSeg, 0, PixelBlockSize);
    return !damaged && fileLeft == 0 && inPos == inEnd && sum == t.sum;
}
