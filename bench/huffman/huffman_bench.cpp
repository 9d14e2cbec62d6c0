// SPDX-License-Identifier: GPL-3.0-or-later
// TVR_HUFB: times the decoding of bytes coded with one canonical Huffman
// code of the byte values (at most 12 bits a code), the simplest entropy
// coder a packed picture could use, to weigh it against the LZ77 coder of
// the packed intros: a picture's pixel block, or a packed intro's pixel
// stream (the bytes an entropy stage in front of the LZ77 code would give
// it).  Reads H.BIN from the current directory:
//   256 bytes  the code length of each byte value, 0 (unused) to 12
//   2 bytes    the number of bytes coded, 1 and up, little-endian
//   4 bytes    the length of the bit stream in bytes, even
//   stream     the codes one after the other from the lowest bit of each
//              16-bit little-endian word up, each code's first bit first
// Codes are canonical: shorter codes first, codes of one length in the order
// of their byte values.  In mode 13h it builds the decoding table Runs
// times, then decodes the bytes into A000:0000 Runs times (reading the
// stream from the file each time, in pieces, as a packed intro would), each
// timed by the BIOS tick count; compares video memory with the bytes of
// E.BIN and writes in text mode one line:
//   huffman table <us> us decode <us> us copy <us> us <whole|differs>
// where copy is the part of the decoding spent copying the near buffer to
// video memory (the same copies alone, timed the same way).
// (tests/e2e/bench/huffman.mjs codes the pictures and runs it).
#include "bench/ticks.h"
#include "common/console.h"
#include "common/screenfile.h"
#include "machine/pc.h"

namespace {

constexpr uint8_t Runs = 20;
constexpr uint8_t MaxLength = 12;
constexpr uint16_t TableSize = 1u << MaxLength;
constexpr uint16_t HeaderSize = 256 + 2 + 4;
// The bytes are decoded in chunks of OutSize into a near buffer and copied
// to video memory after each.  A chunk's codes take at most OutSize * 12 / 8
// bytes, and the bit buffer reads up to 4 bytes beyond them (10 after the
// stream's end, for the last chunk's codes beyond the bytes coded), so each
// chunk starts with at least Need bytes in the input buffer (or all that the
// file has left): the decoding loop tests nothing but its end.
constexpr uint16_t OutSize = 4096;
constexpr uint16_t Need = OutSize / 8 * MaxLength + 4;
constexpr uint16_t InputSize = 8192;
// Codes decoded a turn of the decoding loop.
constexpr uint8_t Unroll = 4;
static_assert(OutSize % Unroll == 0, "the last chunk's bytes beyond the end fit the buffer");

FileVar file;
uint8_t lengths[256];
// Indexed by the next 12 bits of the stream: the length of the code in the
// low byte, the byte value in the high byte.
uint16_t table[TableSize];
// Words, so that the decoder reads the stream a word at a time; the 12
// bytes after those read are zero, read only after the stream's end.
uint16_t input[InputSize / 2 + 6];
uint8_t out[OutSize];
uint16_t symbols;
uint32_t streamBytes;

// The canonical code's table from the lengths; false when the lengths give
// more codes than 12 bits have room for.  Entries no code reaches (a code
// of one byte value, or none) are length 12, value 0.
// The stream holds each code from its first bit up, so a code of length n
// is at the entries whose low n bits are the code reversed.  The table is
// built by lengths: once the codes up to length n - 1 are in its first
// 2^(n-1) entries, a copy of those behind them makes its first 2^n entries
// right for them, and each code of length n is one entry of those.
bool BuildTable() {
    uint16_t count[MaxLength + 1] = {};
    for (uint16_t v = 0; v < 256; ++v) {
        if (lengths[v] > MaxLength) return false;
        ++count[lengths[v]];
    }
    // at[n]: where the values of codes of length n go in `sorted`, which
    // then holds the values in the order of their codes.
    uint16_t at[MaxLength + 1];
    uint16_t used = 0;
    uint32_t room = 0;
    for (uint8_t n = 1; n <= MaxLength; ++n) {
        at[n] = used;
        used += count[n];
        room += (uint32_t)count[n] << (MaxLength - n);
    }
    if (room > TableSize) return false;
    uint8_t sorted[256];
    for (uint16_t v = 0; v < 256; ++v)
        if (lengths[v]) sorted[at[lengths[v]]++] = (uint8_t)v;
    pc::FarPtr t = pc::Far(table);
    table[0] = MaxLength;
    const uint8_t* next = sorted;
    uint16_t r = 0;  // the next code, reversed (a longer code starts as the same bits)
    for (uint8_t n = 1; n <= MaxLength; ++n) {
        uint16_t half = (uint16_t)(2u << (n - 1));  // bytes of the first 2^(n-1) entries
        pc::FarCopy(t.seg, t.off + half, t.seg, t.off, half);
        for (uint16_t c = count[n]; c; --c) {
            table[r] = (uint16_t)(*next++ << 8 | n);
            // The next code of this length, reversed: one added from the top bit down.
            uint16_t add = (uint16_t)(1u << (n - 1));
            while (r & add) add >>= 1;
            r = add ? (uint16_t)((r & (add - 1)) + add) : 0;
        }
    }
    return true;
}

// The bit buffer between chunks: the next `have` bits of the stream (at
// least 12), the first in the lowest bit, and the next word of the stream.
const uint16_t* in;
uint32_t bits;
uint8_t have;

// Decodes e - o bytes (a multiple of Unroll) into o.. from the stream,
// Unroll a turn of the loop; a function of its own, so that the buffer's
// state is in registers throughout.  h counts the bits beyond the 12 a
// lookup takes, so that the subtraction of a code's length also tells when
// to read the next word.
__attribute__((noinline)) void DecodeChunk(uint8_t* o, uint8_t* e) {
    const uint16_t* p = in;
    uint32_t b = bits;
    int8_t h = (int8_t)(have - MaxLength);
    auto one = [&]() __attribute__((always_inline)) {
        uint16_t d = table[(uint16_t)b & (TableSize - 1)];
        *o++ = (uint8_t)(d >> 8);
        uint8_t n = (uint8_t)d;
        b >>= n;
        h = (int8_t)(h - n);
        if (h < 0) {
            b |= (uint32_t)*p++ << (h + MaxLength);
            h = (int8_t)(h + 16);
        }
    };
    do {
#pragma GCC unroll 4
        for (uint8_t i = 0; i < Unroll; ++i) one();
    } while (o != e);
    in = p;
    bits = b;
    have = (uint8_t)(h + MaxLength);
}

// One decoding of all the bytes coded into video memory; false when the
// file comes short.
bool Decode() {
    SeekFile(file, HeaderSize);
    uint32_t fileLeft = streamBytes;
    uint16_t inEnd = 0;  // bytes in the input buffer
    in = input;
    bits = 0;
    have = 0;
    uint16_t videoOff = 0;
    pc::FarPtr inFar = pc::Far(input), outFar = pc::Far(out);
    bool whole = true;
    for (uint16_t left = symbols; left;) {
        uint16_t pos = (uint16_t)((const uint8_t*)in - (const uint8_t*)input);
        if (inEnd - pos < Need && fileLeft) {
            // The rest to the front, more read behind it.
            uint16_t keep = inEnd - pos;
            pc::FarCopy(inFar.seg, inFar.off, inFar.seg, inFar.off + pos, keep);
            uint16_t n = (uint16_t)((InputSize - keep) & ~1u);
            if (n > fileLeft) n = (uint16_t)fileLeft;
            uint16_t got = 0;
            ReadBlock(file, (uint8_t*)input + keep, n, &got);
            if (got != n) whole = false;
            fileLeft -= n;
            inEnd = keep + got;
            in = input;
            // Zeros after the end, for the look-ahead of the last codes.
            __builtin_memset((uint8_t*)input + inEnd, 0, 12);
            if (!have) {  // the stream's first 32 bits
                bits = (uint32_t)input[1] << 16 | input[0];
                have = 32;
                in += 2;
            }
        }
        uint16_t k = left < OutSize ? left : OutSize;
        // The last chunk's codes beyond the bytes coded are decoded into the
        // buffer, not copied.
        DecodeChunk(out, out + ((k + Unroll - 1) & ~(Unroll - 1u)));
        pc::FarCopy(VideoSegment, videoOff, outFar.seg, outFar.off, k);
        videoOff += k;
        left -= k;
    }
    return whole;
}

// Video memory against E.BIN.
bool SameAsExpected() {
    FileVar expected;
    OpenFile(expected, "E.BIN", OpenReadOnly);
    uint16_t off = 0;
    bool same = FileSize(expected) == symbols;
    for (uint16_t left = symbols; left;) {
        uint16_t k = left < OutSize ? left : OutSize;
        uint16_t got = 0;
        ReadBlock(expected, out, k, &got);
        if (got != k) same = false;
        for (uint16_t i = 0; i < k; ++i)
            if (pc::Peek8(VideoSegment, off + i) != out[i]) same = false;
        off += k;
        left -= k;
    }
    CloseFile(expected);
    return same;
}

void Say(const char* s) {
    WriteText(s);
    NewLine();
}

}  // namespace

void HuffmanBenchMain() {
    OpenFile(file, "H.BIN", OpenReadOnly);
    uint16_t got = 0;
    ReadBlock(file, lengths, 256, &got);
    ReadBlock(file, &symbols, 2, &got);
    ReadBlock(file, &streamBytes, 4, &got);
    if (FileSize(file) != (int32_t)(HeaderSize + streamBytes) || (streamBytes & 1) || !symbols) {
        Say("huffman: H.BIN is no coded block (its length does not match its stream)");
        return;
    }
    if (!BuildTable()) {
        Say("huffman: H.BIN's code lengths are over 12 or give more codes than 12 bits hold");
        return;
    }
    IsVgaPresent();
    uint32_t start = TickEdge();
    for (uint8_t i = 0; i < Runs; ++i) BuildTable();
    uint32_t tableTicks = Ticks() - start;
    start = TickEdge();
    bool whole = true;
    for (uint8_t i = 0; i < Runs; ++i) whole = Decode() && whole;
    uint32_t decodeTicks = Ticks() - start;
    CloseFile(file);
    bool same = whole && SameAsExpected();
    start = TickEdge();
    pc::FarPtr outFar = pc::Far(out);
    for (uint8_t i = 0; i < Runs; ++i)
        for (uint16_t off = 0, left = symbols; left;) {
            uint16_t k = left < OutSize ? left : OutSize;
            pc::FarCopy(VideoSegment, off, outFar.seg, outFar.off, k);
            off += k;
            left -= k;
        }
    uint32_t copyTicks = Ticks() - start;
    SetTextMode80();
    WriteText("huffman table ");
    WriteNumber(UsPerRun(tableTicks, Runs));
    WriteText(" us decode ");
    WriteNumber(UsPerRun(decodeTicks, Runs));
    WriteText(" us copy ");
    WriteNumber(UsPerRun(copyTicks, Runs));
    WriteText(same ? " us whole" : " us differs");
    NewLine();
}
