// SPDX-License-Identifier: GPL-3.0-or-later
// Picture decoding: palette PNGs through libpng and GIFs through giflib (so
// their colour numbers and palette order survive), JPEG, WebP, TIFF and
// palette BMP through their readers (tools/tvr/readers.h),
// everything else through stb_image; a JPEG's EXIF orientation through libexif.
#include "tools/tvr/picture.h"

#include <gif_lib.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <stb_image.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "tools/tvr/kind.h"
#include "tools/tvr/readers.h"
#include "tools/tvr/screen.h"

namespace tvr {
namespace {

std::string TooLarge(uint64_t w, uint64_t h) {
    return "picture too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels; tvr reads at most " +
           std::to_string(MaxPixels / 1000000) + " million";
}
bool Fits(uint64_t w, uint64_t h) { return w > 0 && h > 0 && w * h <= MaxPixels; }

// One component of a pixel of opacity `alpha` laid over the background.
uint8_t Over(uint8_t c, uint8_t background, unsigned alpha) {
    return (uint8_t)((c * alpha + background * (255 - alpha) + 127) / 255);
}

void FillRgbFromIndex(Picture& pic) {
    pic.rgb.resize((size_t)pic.width * pic.height * 3);
    for (size_t i = 0; i < pic.index.size(); ++i) {
        uint8_t c = pic.index[i];
        const Rgb& e = c < pic.palette.size() ? pic.palette[c] : Rgb{0, 0, 0};
        std::memcpy(&pic.rgb[i * 3], e.data(), 3);
    }
}

// ---- palette PNG through libpng ------------------------------------------------

struct PngSource {
    const std::vector<uint8_t>* bytes;
    size_t pos;
};
struct PngFailure {
    jmp_buf jump;
    char message[200];
};

void PngRead(png_structp png, png_bytep out, png_size_t n) {
    PngSource* src = (PngSource*)png_get_io_ptr(png);
    if (src->pos + n > src->bytes->size()) png_error(png, "the file ends too early (truncated)");
    std::memcpy(out, src->bytes->data() + src->pos, n);
    src->pos += n;
}
void PngError(png_structp png, png_const_charp msg) {
    PngFailure* f = (PngFailure*)png_get_error_ptr(png);
    std::snprintf(f->message, sizeof f->message, "%s", msg);
    longjmp(f->jump, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Returns 1 when decoded as a palette picture, 0 when the PNG is not a palette
// one (left to stb_image), -1 on failure.
int DecodePalettePng(const std::vector<uint8_t>& bytes, Picture& out, const Rgb& background, std::string& err) {
    PngFailure failure{};
    PngSource src{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
    if (!png) {
        err = "out of memory";
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    // Everything that must survive a longjmp lives outside this frame.
    if (setjmp(failure.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        err = std::string("not a readable PNG picture: ") + failure.message;
        return -1;
    }
    png_set_read_fn(png, &src, PngRead);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, (png_const_bytep)TailChunk, 1);
    png_read_info(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (!Fits(w, h)) {
        png_destroy_read_struct(&png, &info, nullptr);
        err = TooLarge(w, h);
        return -1;
    }
    png_set_packing(png);  // 1, 2 and 4-bit pixels as one byte each
    png_read_update_info(png, info);
    png_colorp plte = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &plte, &count);
    out.width = (int)w;
    out.height = (int)h;
    out.indexed = true;
    out.palette.assign((size_t)count, {0, 0, 0});
    for (int i = 0; i < count; ++i) out.palette[i] = {plte[i].red, plte[i].green, plte[i].blue};
    // Transparent entries (tRNS) are laid over the background as RGBA pixels are.
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (png_get_tRNS(png, info, &alpha, &alphas, nullptr) & PNG_INFO_tRNS)
        for (int i = 0; i < alphas && i < count; ++i)
            for (int k = 0; k < 3; ++k) out.palette[i][k] = Over(out.palette[i][k], background[k], alpha[i]);
    out.index.assign((size_t)w * h, 0);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = &out.index[(size_t)y * w];
    png_read_image(png, rows.data());
    png_read_end(png, info);
    png_unknown_chunkp chunks = nullptr;
    int n = png_get_unknown_chunks(png, info, &chunks);
    for (int i = 0; i < n; ++i)
        if (std::memcmp(chunks[i].name, TailChunk, 4) == 0 &&
            (chunks[i].size == TailBytes || chunks[i].size == TailBytes + StoredPaletteBytes)) {
            out.hasTail = true;
            std::memcpy(out.tail.data(), chunks[i].data, TailBytes);
            out.hasStoredPalette = chunks[i].size > TailBytes;
            if (out.hasStoredPalette) std::memcpy(out.storedPalette.data(), chunks[i].data + TailBytes, StoredPaletteBytes);
        }
    png_destroy_read_struct(&png, &info, nullptr);
    FillRgbFromIndex(out);
    return 1;
}

// ---- GIF through giflib (the first image) ------------------------------------------

struct GifSource {
    const std::vector<uint8_t>* bytes;
    size_t pos;
};
int GifRead(GifFileType* gif, GifByteType* out, int n) {
    GifSource* src = (GifSource*)gif->UserData;
    size_t left = src->bytes->size() - src->pos;
    size_t k = (size_t)n < left ? (size_t)n : left;
    std::memcpy(out, src->bytes->data() + src->pos, k);
    src->pos += k;
    return (int)k;
}

// giflib's error codes in the words of tvr's messages.  Some of its reads
// fail at the end of the file without a code (GifErrorString gives no text
// then): `atEnd` says the whole file was read.
std::string GifWhy(int code, bool atEnd = false) {
    if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON || (code == 0 && atEnd))
        return "the file ends too early (truncated)";
    const char* text = GifErrorString(code);
    std::string w = text ? text : "the data is damaged";
    if (!w.empty()) w[0] = (char)std::tolower((unsigned char)w[0]);
    return w;
}

// Reads records up to the first image, line by line, so that nothing is
// allocated for a size the file only claims.
bool ReadFirstGifImage(GifFileType* gif, Picture& out, const Rgb& background, std::string& err) {
    const int w = gif->SWidth, h = gif->SHeight;
    if (!Fits((uint64_t)w, (uint64_t)h)) {
        err = w <= 0 || h <= 0 ? "not a usable GIF picture: no size" : TooLarge((uint64_t)w, (uint64_t)h);
        return false;
    }
    int transparent = NO_TRANSPARENT_COLOR;
    auto unreadable = [&] {
        const GifSource* src = (const GifSource*)gif->UserData;
        err = "not a readable GIF picture: " + GifWhy(gif->Error, src->pos >= src->bytes->size());
        return false;
    };
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return unreadable();
        if (type == TERMINATE_RECORD_TYPE) {
            err = "not a readable GIF picture: no image";
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) return unreadable();
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock gcb{};
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            while (block)
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) return unreadable();
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) != GIF_OK) return unreadable();
        const GifImageDesc& d = gif->Image;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map) {
            err = "not a usable GIF picture: no colour table";
            return false;
        }
        if (d.Width <= 0 || d.Height <= 0) {
            err = "not a usable GIF picture: an image of no size";
            return false;
        }
        out.width = w;
        out.height = h;
        out.indexed = true;
        out.palette.assign((size_t)map->ColorCount, {0, 0, 0});
        for (int i = 0; i < map->ColorCount; ++i)
            out.palette[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
        // The transparent entry shows the background; so does the canvas
        // round the image, else the canvas has the file's background colour.
        bool clear = transparent >= 0 && transparent < map->ColorCount;
        if (clear) out.palette[transparent] = background;
        uint8_t canvas = (uint8_t)(clear ? transparent : gif->SBackGroundColor < map->ColorCount ? gif->SBackGroundColor : 0);
        out.index.assign((size_t)w * h, canvas);
        std::vector<GifPixelType> line((size_t)d.Width);
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        int passes = d.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass)
            for (int y = d.Interlace ? start[pass] : 0; y < d.Height; y += d.Interlace ? step[pass] : 1) {
                if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK) return unreadable();
                int cy = d.Top + y;
                if (cy < 0 || cy >= h) continue;
                for (int x = 0; x < d.Width; ++x) {
                    int cx = d.Left + x;
                    if (cx < 0 || cx >= w || (clear && line[(size_t)x] == transparent)) continue;
                    out.index[(size_t)cy * w + cx] = line[(size_t)x];
                }
            }
        FillRgbFromIndex(out);
        return true;
    }
}

bool DecodeGif(const std::vector<uint8_t>& bytes, Picture& out, const Rgb& background, std::string& err) {
    GifSource src{&bytes, 0};
    int code = 0;
    GifFileType* gif = DGifOpen(&src, GifRead, &code);
    if (!gif) {
        err = "not a readable GIF picture: " + GifWhy(code);
        return false;
    }
    bool ok = ReadFirstGifImage(gif, out, background, err);
    // The images after the first, their data skipped undecoded; a file that
    // ends or breaks among them still gives its first.
    for (GifRecordType type; ok && DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE;) {
        int size = 0;
        GifByteType* block = nullptr;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK || DGifGetCode(gif, &size, &block) != GIF_OK) break;
            ++out.frames;
            while (block && DGifGetCodeNext(gif, &block) == GIF_OK) {
            }
            if (block) break;
        } else if (type == EXTENSION_RECORD_TYPE) {
            if (DGifGetExtension(gif, &size, &block) != GIF_OK) break;
            while (block && DGifGetExtensionNext(gif, &block) == GIF_OK) {
            }
            if (block) break;
        }
    }
    DGifCloseFile(gif, &code);
    return ok;
}

// The frames an APNG's acTL chunk gives (1 for a still PNG); the chunks are
// walked up to the first IDAT, where acTL must stand.
int PngFrames(const std::vector<uint8_t>& b) {
    for (size_t at = 8; at + 12 <= b.size();) {
        uint32_t len = (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
        const uint8_t* type = &b[at + 4];
        if (std::memcmp(type, "IDAT", 4) == 0 || len > b.size() - at - 12) break;
        if (std::memcmp(type, "acTL", 4) == 0 && len >= 8) {
            uint32_t n = (uint32_t)b[at + 8] << 24 | (uint32_t)b[at + 9] << 16 | (uint32_t)b[at + 10] << 8 | b[at + 11];
            return n >= 1 && n <= INT32_MAX ? (int)n : 1;
        }
        at += 12 + (size_t)len;
    }
    return 1;
}

// ---- EXIF orientation through libexif ---------------------------------------------

// The orientation a JPEG's EXIF block gives its main picture, 1 without one.
int ExifOrientation(const std::vector<uint8_t>& bytes) {
    ExifData* exif = exif_data_new_from_data(bytes.data(), (unsigned)std::min<size_t>(bytes.size(), UINT32_MAX));
    if (!exif) return 1;
    int orientation = 1;
    ExifEntry* e = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->data)
        orientation = exif_get_short(e->data, exif_data_get_byte_order(exif));
    exif_data_unref(exif);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// ---- everything else through stb_image -------------------------------------------

// stb_image's short failure reasons in the words of tvr's messages.
std::string StbWhy(const char* why) {
    std::string w = why ? why : "";
    if (w == "outofdata" || w == "no EOI" || w == "bad file") return "the file ends too early (truncated)";
    if (w == "outofmem") return "out of memory";
    if (w == "unknown image type") return "not a kind of picture tvr reads";
    if (w.empty()) return "the data is damaged";
    return "the data is damaged (" + w + ")";
}

uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8; }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

// The bytes an uncompressed BMP, or a TGA (plain or run-length coded),
// needs for the pixels its header gives; 0 where that is not known.  stb_image
// takes a file that stops short as whole, with made-up pixels at the end.
uint64_t BytesNeeded(const std::vector<uint8_t>& b, const std::string& format) {
    if (format == "BMP" && b.size() >= 30) {
        uint32_t header = Le32(b, 14);
        uint64_t w, h, bpp, compression = 0;
        if (header == 12) {
            w = Le16(b, 18), h = Le16(b, 20), bpp = Le16(b, 24);
        } else if (header >= 40 && b.size() >= 34) {
            int32_t sh = (int32_t)Le32(b, 22);
            w = (uint32_t)std::abs((int32_t)Le32(b, 18)), h = (uint64_t)(sh < 0 ? -(int64_t)sh : sh);
            bpp = Le16(b, 28), compression = Le32(b, 30);
        } else {
            return 0;
        }
        if (compression != 0 && compression != 3 && compression != 6) return 0;  // run-length or embedded
        if (!Fits(w, h) || bpp > 64) return 0;                                   // stb_image refuses it anyway
        return (uint64_t)Le32(b, 10) + (w * bpp + 31) / 32 * 4 * h;
    }
    if (format == "TGA" && b.size() >= 18) {
        uint64_t start = 18 + (uint64_t)b[0] + (b[1] == 1 ? Le16(b, 5) * (uint64_t)((b[7] + 7) / 8) : 0);
        uint64_t pixels = (uint64_t)Le16(b, 12) * Le16(b, 14), each = (b[16] + 7) / 8;
        int type = b[2];
        if (type == 1 || type == 2 || type == 3) return start + pixels * each;
        if (type != 9 && type != 10 && type != 11) return 0;
        // Run-length packets: a count byte, then one pixel for a run or
        // count pixels as they are.
        uint64_t at = start, done = 0;
        while (done < pixels) {
            if (at >= b.size()) return at + 1;
            unsigned packet = b[at++];
            uint64_t n = (packet & 127) + 1;
            at += packet & 128 ? each : n * each;
            done += n;
        }
        return at;
    }
    return 0;
}

bool DecodeStb(const std::vector<uint8_t>& bytes, Picture& out, const Rgb& background, std::string& err) {
    if (bytes.size() > (size_t)INT32_MAX) {
        err = "file too large";
        return false;
    }
    int w = 0, h = 0, n = 0;
    if (stbi_info_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &n) && !Fits((uint64_t)w, (uint64_t)h)) {
        err = TooLarge((uint64_t)w, (uint64_t)h);
        return false;
    }
    std::string format = Identify(bytes).format;
    uint64_t needed = BytesNeeded(bytes, format);
    if (needed > bytes.size()) {
        err = "not a readable " + format + " picture: the file ends too early (truncated): " +
              std::to_string(bytes.size()) + " bytes where its header needs " + std::to_string(needed);
        return false;
    }
    stbi_uc* data = stbi_load_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &n, 4);
    if (!data) {
        std::string why = StbWhy(stbi_failure_reason());
        err = format.empty() ? std::string("not a readable picture (") + ReadFormats + "): " + why
                             : "not a readable " + format + " picture: " + why;
        return false;
    }
    out.indexed = false;
    out.rgb.resize((size_t)w * h * 3);
    for (size_t i = 0; i < (size_t)w * h; ++i)
        for (int k = 0; k < 3; ++k) out.rgb[i * 3 + k] = Over(data[i * 4 + k], background[k], data[i * 4 + 3]);
    stbi_image_free(data);
    out.width = w;
    out.height = h;
    return true;
}

}  // namespace

std::vector<uint8_t> Orient(const std::vector<uint8_t>& pixels, int& w, int& h, int channels, int orientation) {
    if (orientation < 2 || orientation > 8) return pixels;
    const int sw = w, sh = h;
    const bool turned = orientation >= 5;  // 5 to 8 swap width and height
    const int dw = turned ? sh : sw, dh = turned ? sw : sh;
    std::vector<uint8_t> out(pixels.size());
    for (int dy = 0; dy < dh; ++dy)
        for (int dx = 0; dx < dw; ++dx) {
            // The stored pixel that shows at (dx, dy).
            int sx = dx, sy = dy;
            switch (orientation) {
            case 2: sx = sw - 1 - dx; break;                           // mirrored
            case 3: sx = sw - 1 - dx; sy = sh - 1 - dy; break;         // upside down
            case 4: sy = sh - 1 - dy; break;                           // mirrored upside down
            case 5: sx = dy; sy = dx; break;                           // transposed
            case 6: sx = dy; sy = sh - 1 - dx; break;                  // turned a quarter right
            case 7: sx = sw - 1 - dy; sy = sh - 1 - dx; break;         // transversed
            case 8: sx = sw - 1 - dy; sy = dx; break;                  // turned a quarter left
            }
            std::memcpy(&out[((size_t)dy * dw + dx) * channels], &pixels[((size_t)sy * sw + sx) * channels],
                        (size_t)channels);
        }
    w = dw;
    h = dh;
    return out;
}

bool DecodePicture(const std::vector<uint8_t>& bytes, Picture& out, std::string& err, const Rgb& background) {
    out = Picture{};
    if (bytes.empty()) {
        err = "empty file";
        return false;
    }
    std::string format = PictureSignature(bytes);
    if (format == "PNG") {
        int r = DecodePalettePng(bytes, out, background, err);
        if (r < 0) return false;
        if (r == 0) {
            out = Picture{};
            if (!DecodeStb(bytes, out, background, err)) return false;
        }
        out.frames = PngFrames(bytes);
        return true;
    }
    if (format == "GIF") return DecodeGif(bytes, out, background, err);
    if (format == "JPEG") {
        if (!DecodeJpeg(bytes, out, err)) return false;
        out.orientation = ExifOrientation(bytes);
        if (out.orientation != 1) out.rgb = Orient(out.rgb, out.width, out.height, 3, out.orientation);
        return true;
    }
    if (format == "WebP") return DecodeWebp(bytes, out, background, err);
    if (format == "TIFF") return DecodeTiff(bytes, out, background, err);
    if (format == "BMP") {
        int r = DecodePaletteBmp(bytes, out, err);
        if (r != 0) return r > 0;
    }
    return DecodeStb(bytes, out, background, err);
}

bool LoadPicture(const std::filesystem::path& p, Picture& out, std::string& err, const Rgb& background) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(p, bytes, err)) return false;
    if (!DecodePicture(bytes, out, err, background)) {
        err = InName(p) + ": " + err;
        return false;
    }
    return true;
}

}  // namespace tvr
