// SPDX-License-Identifier: GPL-3.0-or-later
// Picture writers: libpng encodes every PNG (the APNG frames too: their image
// data is reframed into fdAT chunks here), giflib every GIF.
#include "tools/tvr/images.h"

#include "tools/tvr/picture.h"

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace tvr {
namespace {

// pHYs: 6 pixels per unit across, 5 down: each pixel 5 wide by 6 tall.
constexpr png_uint_32 AspectX = 6, AspectY = 5;

struct PngSink {
    std::vector<uint8_t> bytes;
};
struct PngFailure {
    jmp_buf jump;
    char message[200];
};
void SinkWrite(png_structp png, png_bytep data, png_size_t n) {
    PngSink* s = (PngSink*)png_get_io_ptr(png);
    s->bytes.insert(s->bytes.end(), data, data + n);
}
void SinkFlush(png_structp) {}
void OnPngError(png_structp png, png_const_charp msg) {
    PngFailure* f = (PngFailure*)png_get_error_ptr(png);
    std::snprintf(f->message, sizeof f->message, "%s", msg);
    longjmp(f->jump, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

// A whole PNG file in memory: indexed (palette8 given) or RGB.
bool EncodePng(int w, int h, const uint8_t* pixels, const std::vector<uint8_t>* palette8,
               bool aspect56, std::vector<uint8_t>& out, std::string& err, const std::vector<uint8_t>* kept = nullptr) {
    PngFailure failure{};
    PngSink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
    if (!png) {
        err = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows((size_t)h);
    std::vector<png_color> plte(256);
    if (setjmp(failure.jump)) {
        png_destroy_write_struct(&png, &info);
        err = std::string("PNG encoding failed: ") + failure.message;
        return false;
    }
    png_set_write_fn(png, &sink, SinkWrite, SinkFlush);
    int channels = palette8 ? 1 : 3;
    png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8,
                 palette8 ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette8) {
        for (int i = 0; i < 256; ++i) plte[i] = {(*palette8)[i * 3], (*palette8)[i * 3 + 1], (*palette8)[i * 3 + 2]};
        png_set_PLTE(png, info, plte.data(), 256);
    }
    if (aspect56) png_set_pHYs(png, info, AspectX, AspectY, PNG_RESOLUTION_UNKNOWN);
    png_unknown_chunk tailChunk{};
    if (kept) {
        std::memcpy(tailChunk.name, TailChunk, 5);
        tailChunk.data = (png_bytep)kept->data();
        tailChunk.size = kept->size();
        tailChunk.location = PNG_HAVE_PLTE;
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, (png_const_bytep)TailChunk, 1);
        png_set_unknown_chunks(png, info, &tailChunk, 1);
    }
    for (int y = 0; y < h; ++y) rows[y] = (png_bytep)(pixels + (size_t)y * w * channels);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    out = std::move(sink.bytes);
    return true;
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}
uint32_t Get32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    Put32(out, (uint32_t)data.size());
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + start, (uInt)(out.size() - start));
    Put32(out, (uint32_t)crc);
}

// The chunks of a PNG file that libpng wrote: (type, data) in order.
struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};
std::vector<Chunk> Chunks(const std::vector<uint8_t>& png) {
    std::vector<Chunk> c;
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        uint32_t len = Get32(&png[pos]);
        Chunk k;
        k.type.assign((const char*)&png[pos + 4], 4);
        k.data.assign(png.begin() + (long)pos + 8, png.begin() + (long)(pos + 8 + len));
        c.push_back(std::move(k));
        pos += 12 + len;
    }
    return c;
}

std::vector<uint8_t> RgbPixels(const IndexedImage& img, const std::vector<uint8_t>& palette8) {
    std::vector<uint8_t> rgb(img.index.size() * 3);
    for (size_t i = 0; i < img.index.size(); ++i) std::memcpy(&rgb[i * 3], &palette8[img.index[i] * 3], 3);
    return rgb;
}

bool WriteBytes(const fs::path& p, const std::vector<uint8_t>& bytes, std::string& err) {
    return WriteFileSafely(p, bytes, err);
}

}  // namespace

IndexedImage ScreenImage(const Screen& s, int scale, bool evenRows) {
    IndexedImage img;
    if (scale <= 0) {
        img.width = Width;
        img.height = Height;
        img.index.assign(s.pixels.begin(), s.pixels.begin() + VisibleBytes);
        return img;
    }
    img.width = Width * scale;
    img.height = evenRows ? Height * (int)std::lround(1.2 * scale) : 240 * scale;
    img.index.resize((size_t)img.width * img.height);
    for (int y = 0; y < img.height; ++y) {
        int sy = (int)(((int64_t)y * 2 + 1) * Height / (2 * (int64_t)img.height));
        for (int x = 0; x < img.width; ++x) img.index[(size_t)y * img.width + x] = s.pixels[(size_t)sy * Width + x / scale];
    }
    return img;
}

std::vector<uint8_t> Palette8(const uint8_t* palette6) {
    std::vector<uint8_t> p(PaletteBytes);
    for (size_t i = 0; i < PaletteBytes; ++i) p[i] = Expand6(palette6[i]);
    return p;
}

bool WriteIndexedPng(const fs::path& p, const IndexedImage& img, const std::vector<uint8_t>& palette8,
                     bool pixelAspect56, std::string& err, const std::vector<uint8_t>* kept) {
    std::vector<uint8_t> bytes;
    if (!EncodePng(img.width, img.height, img.index.data(), &palette8, pixelAspect56, bytes, err, kept)) return false;
    return WriteBytes(p, bytes, err);
}

std::vector<std::pair<uint16_t, uint16_t>> ApngDelays(const Show& show) {
    std::vector<std::pair<uint16_t, uint16_t>> delays;
    uint64_t end = 0, emitted = 0;  // microseconds
    for (const ShowFrame& f : show.frames) {
        end += f.durationUs;
        uint64_t want = end > emitted ? end - emitted : 0;
        uint64_t g = std::gcd(want, (uint64_t)1000000);
        uint64_t num = want / (g ? g : 1), den = 1000000 / (g ? g : 1);
        if (want == 0) {
            num = 0;
            den = 1000;
        }
        if (num > 65535 || den > 65535) {
            // Not a fraction APNG can hold: the nearest in the finest unit
            // that fits, the remainder going to the next frame.
            for (uint64_t unit : {10000ull, 1000ull, 100ull, 10ull, 1ull}) {
                uint64_t step = 1000000 / unit;
                num = (want + step / 2) / step;
                den = unit;
                if (num <= 65535) break;
                num = 65535;
            }
        }
        emitted += num * (1000000 / den);
        delays.emplace_back((uint16_t)num, (uint16_t)den);
    }
    return delays;
}

bool WriteApng(const fs::path& p, const Show& show, std::string& err) {
    std::vector<uint8_t> bytes;
    return EncodeApng(show, bytes, err) && WriteBytes(p, bytes, err);
}

bool EncodeApng(const Show& show, std::vector<uint8_t>& out, std::string& err) {
    if (show.frames.empty()) {
        err = "nothing to show: the player loaded no palette";
        return false;
    }
    std::vector<std::pair<uint16_t, uint16_t>> delays = ApngDelays(show);
    out.assign(8, 0);
    const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(out.data(), sig, 8);
    uint32_t sequence = 0;
    for (size_t i = 0; i < show.frames.size(); ++i) {
        std::vector<uint8_t> rgb = RgbPixels(show.image, show.frames[i].palette8);
        std::vector<uint8_t> png;
        if (!EncodePng(show.image.width, show.image.height, rgb.data(), nullptr, show.pixelAspect56 && i == 0, png,
                       err))
            return false;
        std::vector<Chunk> chunks = Chunks(png);
        if (i == 0) {
            for (const Chunk& c : chunks)
                if (c.type == "IHDR") PutChunk(out, "IHDR", c.data);
            std::vector<uint8_t> actl;
            Put32(actl, (uint32_t)show.frames.size());
            Put32(actl, 0);  // plays forever
            PutChunk(out, "acTL", actl);
            for (const Chunk& c : chunks)
                if (c.type == "pHYs") PutChunk(out, "pHYs", c.data);
        }
        std::vector<uint8_t> fctl;
        Put32(fctl, sequence++);
        Put32(fctl, (uint32_t)show.image.width);
        Put32(fctl, (uint32_t)show.image.height);
        Put32(fctl, 0);
        Put32(fctl, 0);
        Put16(fctl, delays[i].first);
        Put16(fctl, delays[i].second);
        fctl.push_back(0);  // dispose: none
        fctl.push_back(0);  // blend: source
        PutChunk(out, "fcTL", fctl);
        for (const Chunk& c : chunks) {
            if (c.type != "IDAT") continue;
            if (i == 0) {
                PutChunk(out, "IDAT", c.data);
            } else {
                std::vector<uint8_t> fdat;
                Put32(fdat, sequence++);
                fdat.insert(fdat.end(), c.data.begin(), c.data.end());
                PutChunk(out, "fdAT", fdat);
            }
        }
    }
    PutChunk(out, "IEND", {});
    return true;
}

std::vector<GifFrame> GifFrames(const Show& show) {
    std::vector<GifFrame> frames;
    auto cs = [](uint64_t us) { return (uint64_t)((us + 5000) / 10000); };
    uint64_t t = 0, start = 0;  // start: centiseconds already given out
    for (size_t i = 0; i < show.frames.size(); ++i) {
        t += show.frames[i].durationUs;
        uint64_t end = cs(t);
        bool last = i + 1 == show.frames.size();
        if (end - start >= 2 || (last && end > start)) {
            for (uint64_t left = end - start; left > 0;) {
                uint16_t piece = (uint16_t)(left > 60000 ? 60000 : left);
                frames.push_back({i, piece});
                left -= piece;
            }
            start = end;
        }
    }
    return frames;
}

namespace {

// giflib's writer into memory.
int PutGifBytes(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = (std::vector<uint8_t>*)gif->UserData;
    out->insert(out->end(), data, data + size);
    return size;
}

}  // namespace

bool WriteGif(const fs::path& p, const Show& show, std::string& err) {
    std::vector<uint8_t> bytes;
    if (!EncodeGif(show, bytes, err)) {
        err = p.string() + ": " + err;
        return false;
    }
    return WriteBytes(p, bytes, err);
}

bool EncodeGif(const Show& show, std::vector<uint8_t>& out, std::string& err) {
    std::vector<GifFrame> frames = GifFrames(show);
    if (frames.empty()) {
        err = "nothing to show: the show lasts less than 10 ms";
        return false;
    }
    out.clear();
    int code = 0;
    GifFileType* gif = EGifOpen(&out, PutGifBytes, &code);
    if (!gif) {
        err = std::string("cannot make the GIF: ") + GifErrorString(code);
        return false;
    }
    const IndexedImage& img = show.image;
    bool ok = true;
    EGifSetGifVersion(gif, true);
    ok = ok && EGifPutScreenDesc(gif, img.width, img.height, 8, 0, nullptr) == GIF_OK;
    // Plays forever (the NETSCAPE2.0 loop block).
    ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK;
    ok = ok && EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK;
    const unsigned char loop[3] = {1, 0, 0};
    ok = ok && EGifPutExtensionBlock(gif, 3, loop) == GIF_OK;
    ok = ok && EGifPutExtensionTrailer(gif) == GIF_OK;
    std::vector<GifColorType> colors(256);
    for (const GifFrame& f : frames) {
        if (!ok) break;
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.UserInputFlag = false;
        gcb.DelayTime = f.centiseconds;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
        const std::vector<uint8_t>& pal = show.frames[f.showFrame].palette8;
        for (int c = 0; c < 256; ++c) colors[c] = {pal[c * 3], pal[c * 3 + 1], pal[c * 3 + 2]};
        ColorMapObject* map = GifMakeMapObject(256, colors.data());
        ok = ok && map && EGifPutImageDesc(gif, 0, 0, img.width, img.height, false, map) == GIF_OK;
        for (int y = 0; ok && y < img.height; ++y)
            ok = EGifPutLine(gif, (GifPixelType*)&img.index[(size_t)y * img.width], img.width) == GIF_OK;
        GifFreeMapObject(map);
    }
    int gifError = gif->Error;
    if (EGifCloseFile(gif, &code) != GIF_OK) ok = false;
    if (!ok) {
        err = std::string("cannot make the GIF: ") + GifErrorString(gifError ? gifError : code);
        return false;
    }
    return true;
}

}  // namespace tvr
