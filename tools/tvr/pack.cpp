// SPDX-License-Identifier: GPL-3.0-or-later
// The packer: an optimal parse (cheapest coding from each position to the
// end, found backwards) over the matches a hash chain finds, written in the
// packed player's byte-oriented LZ77 format (player/unpack.cpp, docs/packed.md).
#include "tools/tvr/pack.h"

#include <algorithm>
#include <cstring>

namespace tvr {
namespace {

constexpr size_t MinMatch = 2;
constexpr size_t MaxShortOffset = 127;
constexpr size_t MaxOffset = 127 * 256 + 255 + 128;  // 32895
constexpr int ChainDepth = 512;
constexpr size_t LongMatch = 256;  // a match this long is followed, not searched again
const uint8_t Magic[4] = {'T', 'V', 'P', '2'};
const uint8_t MagicSum[4] = {'T', 'V', 'P', '1'};  // the older form, checked by a sum
constexpr size_t FooterChecked = 9;                 // the options and the lengths, in the CRC

// The longest matches from one position: the longest with a one-byte offset
// and the longest with any offset.
struct Found {
    uint32_t shortLen = 0, shortOff = 0, longLen = 0, longOff = 0;
};

size_t Common(const uint8_t* a, const uint8_t* b, size_t most) {
    size_t n = 0;
    while (n < most && a[n] == b[n]) ++n;
    return n;
}

std::vector<Found> FindMatches(const std::vector<uint8_t>& d) {
    size_t n = d.size();
    std::vector<Found> found(n);
    std::vector<int32_t> head(1 << 16, -1), prev(n, -1);
    auto hash = [&](size_t i) { return (uint32_t)(d[i] * 506832829u + d[i + 1] * 2654435761u + d[i + 2]) >> 16 & 0xFFFF; };
    size_t followEnd = 0, followOff = 0;
    for (size_t i = 0; i < n; ++i) {
        Found& f = found[i];
        size_t most = n - i;
        auto consider = [&](size_t off) {
            if (off == 0 || off > i || off > MaxOffset) return;
            size_t len = Common(&d[i], &d[i - off], most);
            if (len < MinMatch) return;
            if (off <= MaxShortOffset && len > f.shortLen) f.shortLen = (uint32_t)len, f.shortOff = (uint32_t)off;
            if (len > f.longLen || (len == f.longLen && off < f.longOff)) f.longLen = (uint32_t)len, f.longOff = (uint32_t)off;
        };
        if (i + LongMatch < followEnd) {
            // Inside a long match: it goes on to the same end.
            f.longLen = (uint32_t)(followEnd - i);
            f.longOff = (uint32_t)followOff;
            if (followOff <= MaxShortOffset) f.shortLen = f.longLen, f.shortOff = f.longOff;
        } else {
            for (size_t off = 1; off <= 4; ++off) consider(off);
            consider(320);
            consider(640);
            if (i + 2 < n) {
                int depth = ChainDepth;
                for (int32_t j = head[hash(i)]; j >= 0 && depth-- > 0; j = prev[(size_t)j]) {
                    size_t off = i - (size_t)j;
                    if (off > MaxOffset) break;
                    consider(off);
                    if (f.longLen == most) break;
                }
            }
            if (f.longLen >= LongMatch) followEnd = i + f.longLen, followOff = f.longOff;
        }
        if (i + 2 < n) {
            uint32_t h = hash(i);
            prev[i] = head[h];
            head[h] = (int32_t)i;
        }
    }
    return found;
}

size_t ExtBytes(size_t rest) { return rest / 255 + 1; }

size_t MatchCost(size_t len, bool shortOffset) {
    return 1 + (shortOffset ? 1 : 2) + (len >= 17 ? ExtBytes(len - 17) : 0);
}

void PutCount(std::vector<uint8_t>& out, size_t rest) {
    while (rest >= 255) {
        out.push_back(255);
        rest -= 255;
    }
    out.push_back((uint8_t)rest);
}


// The coding of d whose bytes plus a penalty per match are fewest: penaltyLow
// quarter bytes for a match that starts before `split`, penaltyHigh after.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& d, const std::vector<Found>& found, uint32_t penaltyLow,
                          uint32_t penaltyHigh, size_t split) {
    size_t n = d.size();
    // price[i]: cost of coding d[i..n); choice[i]: 0 a literal, else a match of that length.
    std::vector<uint32_t> price(n + 1, 0), choice(n + 1, 0);
    for (size_t i = n; i-- > 0;) {
        price[i] = price[i + 1] + 4;
        choice[i] = 0;
        const Found& f = found[i];
        uint32_t matchPenalty = i < split ? penaltyLow : penaltyHigh;
        auto tryLen = [&](size_t len) {
            bool shortOff = len <= f.shortLen;
            uint32_t p = 4 * (uint32_t)MatchCost(len, shortOff) + matchPenalty + price[i + len];
            if (p < price[i]) price[i] = p, choice[i] = (uint32_t)len;
        };
        size_t top = f.longLen;
        for (size_t len = MinMatch; len <= top && len <= 32; ++len) tryLen(len);
        if (top > 32) {
            tryLen(top);
            if (f.shortLen > 32) tryLen(f.shortLen);
        }
    }

    std::vector<uint8_t> out;
    size_t i = 0, litStart = 0, lastOff = 0;
    auto token = [&](size_t literals, size_t matchCode) {
        out.push_back((uint8_t)(std::min<size_t>(literals, 15) << 4 | matchCode));
        if (literals >= 15) PutCount(out, literals - 15);
        out.insert(out.end(), d.begin() + (long)litStart, d.begin() + (long)(litStart + literals));
    };
    while (i < n) {
        size_t len = choice[i];
        if (len == 0) {
            ++i;
            continue;
        }
        const Found& f = found[i];
        size_t off = len <= f.shortLen ? f.shortOff : f.longOff;
        token(i - litStart, std::min<size_t>(len - 2, 15));
        if (off == lastOff)
            out.push_back(0);
        else if (off <= MaxShortOffset)
            out.push_back((uint8_t)off);
        else {
            out.push_back((uint8_t)(128 + ((off - 128) >> 8)));
            out.push_back((uint8_t)((off - 128) & 255));
        }
        if (len >= 17) PutCount(out, len - 17);
        lastOff = off;
        i += len;
        litStart = i;
    }
    if (litStart < n || n == 0) token(n - litStart, 0);
    return out;
}

}  // namespace

UnpackWork Work(const std::vector<uint8_t>& packed, size_t size) {
    UnpackWork w;
    size_t at = 0, done = 0;
    auto count = [&](size_t base) {
        uint8_t b;
        do base += (b = packed[at++]);
        while (b == 255);
        return base;
    };
    while (at < packed.size()) {
        uint8_t t = packed[at++];
        ++w.sequences;
        size_t lit = t >> 4;
        if (lit) ++w.literalRuns;
        if (lit == 15) lit = count(15);
        at += lit;
        done += lit;
        if (done >= size) break;
        at += packed[at] >= 128 ? 2 : 1;
        size_t len = (t & 15) + 2;
        if (len == 17) len = count(17);
        done += len;
    }
    return w;
}

uint32_t UnpackCycles(size_t size, size_t packedBytes, const UnpackWork& w) {
    // In 64 bits wherever size_t is 32 (the WebAssembly build): the first
    // product alone passes 2^32.
    return (uint32_t)((uint64_t)UnpackCyclesBase * size / PixelBytes + (uint64_t)packedBytes * UnpackCyclesPerPackedByteTenths / 10 +
                      (uint64_t)w.sequences * UnpackCyclesPerSequence + (uint64_t)w.literalRuns * UnpackCyclesPerLiteralRun);
}

std::vector<uint8_t> PackBytes(const std::vector<uint8_t>& d) {
    std::vector<Found> found = FindMatches(d);
    // The smallest coding, or else the smallest of those that unpack within
    // the time budget: each match costs the unpacker more than a literal
    // byte, so a penalty per match (in quarter bytes, found by halving)
    // trades bytes for time.  Many matches change at once from one penalty
    // to the next, so the two are then mixed: the lower before a split, the
    // higher after it.
    auto fits = [&](const std::vector<uint8_t>& p) {
        return UnpackCycles(d.size(), p.size(), Work(p, d.size())) <= UnpackCyclesBudget;
    };
    std::vector<uint8_t> best = Pack(d, found, 0, 0, 0);
    if (fits(best)) return best;
    uint32_t lo = 0, hi = 256;  // lo does not fit; hi always does (literals win)
    best = Pack(d, found, hi, hi, 0);
    while (hi - lo > 1) {
        uint32_t mid = (lo + hi) / 2;
        std::vector<uint8_t> p = Pack(d, found, mid, mid, 0);
        if (fits(p)) hi = mid, best = std::move(p);
        else lo = mid;
    }
    // lo does not fit and hi does: the matches before the split priced at
    // lo, the rest at hi, the split found by halving to 256 bytes.
    size_t a = 0, b = d.size();
    while (b - a > 256) {
        size_t mid = (a + b) / 2;
        std::vector<uint8_t> p = Pack(d, found, lo, hi, mid);
        if (fits(p)) {
            a = mid;
            if (p.size() < best.size()) best = std::move(p);
        } else
            b = mid;
    }
    return best;
}


bool UnpackBytes(const uint8_t* p, size_t n, size_t size, std::vector<uint8_t>& out, std::string& why) {
    out.clear();
    size_t at = 0, offset = 0;
    auto next = [&](uint8_t& b) {
        if (at >= n) return false;
        b = p[at++];
        return true;
    };
    auto count = [&](size_t base, size_t& v) {
        uint8_t b;
        do {
            if (!next(b)) return false;
            base += b;
        } while (b == 255);
        v = base;
        return true;
    };
    while (true) {
        uint8_t t;
        if (!next(t)) return why = "the stream ends early", false;
        size_t lit = t >> 4;
        if (lit == 15 && !count(15, lit)) return why = "the stream ends early", false;
        if (lit > size - out.size()) return why = "literals run past the end", false;
        if (lit > n - at) return why = "the stream ends early", false;
        out.insert(out.end(), p + at, p + at + lit);
        at += lit;
        if (out.size() == size) break;
        uint8_t o, o2;
        if (!next(o)) return why = "the stream ends early", false;
        if (o >= 128) {
            if (!next(o2)) return why = "the stream ends early", false;
            offset = (size_t)(o - 128) * 256 + o2 + 128;
        } else if (o) {
            offset = o;
        }
        size_t len = (t & 15) + 2;
        if (len == 17 && !count(17, len)) return why = "the stream ends early", false;
        if (offset == 0 || offset > out.size()) return why = "a match reaches before the start", false;
        if (len > size - out.size()) return why = "a match runs past the end", false;
        for (size_t k = 0; k < len; ++k) out.push_back(out[out.size() - offset]);
        if (out.size() == size) break;
    }
    if (at != n) return why = "bytes are left over after the stream", false;
    return true;
}

uint32_t PackedSum(const std::vector<uint8_t>& b) {
    uint32_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && i + k < b.size(); ++k) w |= (uint32_t)b[i + k] << (8 * k);
        sum += w;
    }
    return sum;
}

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc) {
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? c >> 1 ^ 0xEDB88320u : c >> 1;
            table[i] = c;
        }
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = crc >> 8 ^ table[(crc ^ p[i]) & 255];
    return ~crc;
}

uint32_t PackedCrc(const std::vector<uint8_t>& streams, const uint8_t* footer) {
    return Crc32(footer, FooterChecked, Crc32(streams.data(), streams.size()));
}

std::vector<uint8_t> PackedFooter(const uint8_t* options, size_t pal, size_t pix, const std::vector<uint8_t>& streams) {
    std::vector<uint8_t> f(options, options + 5);
    for (size_t v : {pal, pix}) f.push_back((uint8_t)v), f.push_back((uint8_t)(v >> 8));
    uint32_t crc = PackedCrc(streams, f.data());
    for (int k = 0; k < 4; ++k) f.push_back((uint8_t)(crc >> (8 * k)));
    f.insert(f.end(), Magic, Magic + 4);
    return f;
}

std::vector<uint8_t> PackedIntroBytes(const std::vector<uint8_t>& stub, const Screen& s, const IntroOptions& o) {
    std::vector<uint8_t> pal = PackBytes(std::vector<uint8_t>(s.palette.begin(), s.palette.end()));
    std::vector<uint8_t> pix = PackBytes(std::vector<uint8_t>(s.pixels.begin(), s.pixels.end()));
    std::vector<uint8_t> streams = pal;
    streams.insert(streams.end(), pix.begin(), pix.end());
    std::vector<uint8_t> b = stub;
    b.insert(b.end(), streams.begin(), streams.end());
    const uint8_t options[5] = {(uint8_t)(o.fadeIn ? 1 : 0), (uint8_t)(o.fadeOut ? 1 : 0),
                                (uint8_t)(o.fadeInSound ? 1 : 0), (uint8_t)(o.fadeOutSound ? 1 : 0), o.delay};
    std::vector<uint8_t> footer = PackedFooter(options, pal.size(), pix.size(), streams);
    b.insert(b.end(), footer.begin(), footer.end());
    return b;
}

bool LooksPacked(const std::vector<uint8_t>& b) {
    return b.size() >= PackedFooterBytes && (std::memcmp(&b[b.size() - 4], Magic, 4) == 0 ||
                                             std::memcmp(&b[b.size() - 4], MagicSum, 4) == 0);
}

bool PackedProgramBytes(const std::vector<uint8_t>& b, size_t& program) {
    if (!LooksPacked(b)) return false;
    const uint8_t* f = &b[b.size() - PackedFooterBytes];
    size_t pal = (size_t)(f[5] | f[6] << 8), pix = (size_t)(f[7] | f[8] << 8);
    if (pal == 0 || pix == 0 || pal + pix + PackedFooterBytes > b.size()) return false;
    program = b.size() - PackedFooterBytes - pal - pix;
    return true;
}

bool LoadPackedIntro(const std::vector<uint8_t>& b, Screen& screen, IntroOptions& options, PackedLayout& layout,
                     std::string& err) {
    if (!LooksPacked(b)) return err = "no packed intro footer", false;
    size_t start = 0;
    if (!PackedProgramBytes(b, start))
        return err = "packed intro: the stream lengths in its footer do not fit the file", false;
    const uint8_t* f = &b[b.size() - PackedFooterBytes];
    size_t pal = (size_t)(f[5] | f[6] << 8), pix = (size_t)(f[7] | f[8] << 8);
    uint32_t check = (uint32_t)f[9] | (uint32_t)f[10] << 8 | (uint32_t)f[11] << 16 | (uint32_t)f[12] << 24;
    bool withCrc = std::memcmp(f + 13, Magic, 4) == 0;
    std::vector<uint8_t> streams(b.begin() + (long)start, b.end() - (long)PackedFooterBytes);
    if (withCrc && PackedCrc(streams, f) != check)
        return err = "packed intro: its picture is damaged (the CRC-32 does not match)", false;
    if (!withCrc && PackedSum(streams) != check)
        return err = "packed intro: its picture is damaged (the sum does not match)", false;
    std::vector<uint8_t> palette, pixels;
    std::string why;
    if (!UnpackBytes(&b[start], pal, PaletteBytes, palette, why))
        return err = "packed intro: its palette does not unpack (" + why + ")", false;
    if (!UnpackBytes(&b[start + pal], pix, PixelBytes, pixels, why))
        return err = "packed intro: its pixels do not unpack (" + why + ")", false;
    std::copy(palette.begin(), palette.end(), screen.palette.begin());
    std::copy(pixels.begin(), pixels.end(), screen.pixels.begin());
    options = IntroOptions{f[0] != 0, f[1] != 0, f[2] != 0, f[3] != 0, f[4]};
    layout = PackedLayout{start, pal, pix, withCrc};
    return true;
}

}  // namespace tvr
