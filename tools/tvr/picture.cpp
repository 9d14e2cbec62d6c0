// Picture decoding: palette PNGs through libpng and GIFs through giflib (so
// their colour numbers and palette order survive), everything else through
// stb_image.
#include "tools/tvr/picture.h"

#include <gif_lib.h>
#include <png.h>
#include <stb_image.h>

#include <csetjmp>
#include <cstring>

#include "tools/tvr/screen.h"

namespace tvr {
namespace {

constexpr uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool IsPng(const std::vector<uint8_t>& b) {
    return b.size() >= 8 && std::memcmp(b.data(), PngSignature, 8) == 0;
}
bool IsGif(const std::vector<uint8_t>& b) {
    return b.size() >= 6 && (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0);
}

void FillRgbFromIndex(Picture& pic) {
    pic.rgb.resize((size_t)pic.width * pic.height * 3);
    for (size_t i = 0; i < pic.index.size(); ++i) {
        uint8_t c = pic.index[i];
        const auto& e = c < pic.palette.size() ? pic.palette[c] : std::array<uint8_t, 3>{0, 0, 0};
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
int DecodePalettePng(const std::vector<uint8_t>& bytes, Picture& out, std::string& err) {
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
    png_read_info(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w == 0 || h == 0 || (uint64_t)w * h > 100000000ull) png_error(png, "picture too large");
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
    out.index.assign((size_t)w * h, 0);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = &out.index[(size_t)y * w];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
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

bool DecodeGif(const std::vector<uint8_t>& bytes, Picture& out, std::string& err) {
    GifSource src{&bytes, 0};
    int code = 0;
    GifFileType* gif = DGifOpen(&src, GifRead, &code);
    if (!gif) {
        err = std::string("not a readable GIF picture: ") + GifErrorString(code);
        return false;
    }
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        err = std::string("not a readable GIF picture: ") +
              (gif->Error ? GifErrorString(gif->Error) : "no image") + " (truncated?)";
        DGifCloseFile(gif, &code);
        return false;
    }
    const SavedImage& im = gif->SavedImages[0];
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
    int w = gif->SWidth, h = gif->SHeight;
    if (w <= 0 || h <= 0 || !map) {
        err = "not a usable GIF picture: no size or no colour table";
        DGifCloseFile(gif, &code);
        return false;
    }
    out.width = w;
    out.height = h;
    out.indexed = true;
    out.palette.assign((size_t)map->ColorCount, {0, 0, 0});
    for (int i = 0; i < map->ColorCount; ++i)
        out.palette[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
    // The canvas starts in the background colour; the image is laid at its place.
    uint8_t background = (uint8_t)(gif->SBackGroundColor < map->ColorCount ? gif->SBackGroundColor : 0);
    out.index.assign((size_t)w * h, background);
    const GifImageDesc& d = im.ImageDesc;
    for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x) {
            int cx = d.Left + x, cy = d.Top + y;
            if (cx < 0 || cy < 0 || cx >= w || cy >= h) continue;
            out.index[(size_t)cy * w + cx] = im.RasterBits[(size_t)y * d.Width + x];
        }
    DGifCloseFile(gif, &code);
    FillRgbFromIndex(out);
    return true;
}

// ---- everything else through stb_image -------------------------------------------

bool DecodeStb(const std::vector<uint8_t>& bytes, Picture& out, std::string& err) {
    if (bytes.size() > (size_t)INT32_MAX) {
        err = "file too large";
        return false;
    }
    int w = 0, h = 0, n = 0;
    stbi_uc* data = stbi_load_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &n, 4);
    if (!data) {
        const char* why = stbi_failure_reason();
        err = std::string("not a readable picture (PNG, JPEG, BMP, GIF or TGA): ") + (why ? why : "unknown");
        return false;
    }
    out.width = w;
    out.height = h;
    out.indexed = false;
    out.rgb.resize((size_t)w * h * 3);
    for (size_t i = 0; i < (size_t)w * h; ++i) {
        unsigned a = data[i * 4 + 3];
        for (int k = 0; k < 3; ++k) out.rgb[i * 3 + k] = (uint8_t)((data[i * 4 + k] * a + 127) / 255);
    }
    stbi_image_free(data);
    return true;
}

}  // namespace

bool LooksLikePicture(const std::vector<uint8_t>& b) {
    if (IsPng(b) || IsGif(b)) return true;
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return true;  // JPEG
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return true;                   // BMP
    return false;
}

bool DecodePicture(const std::vector<uint8_t>& bytes, Picture& out, std::string& err) {
    out = Picture{};
    if (IsPng(bytes)) {
        int r = DecodePalettePng(bytes, out, err);
        if (r < 0) return false;
        if (r > 0) return true;
        out = Picture{};
    }
    if (IsGif(bytes)) return DecodeGif(bytes, out, err);
    return DecodeStb(bytes, out, err);
}

bool LoadPicture(const std::filesystem::path& p, Picture& out, std::string& err) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(p, bytes, err)) return false;
    if (!DecodePicture(bytes, out, err)) {
        err = p.string() + ": " + err;
        return false;
    }
    return true;
}

}  // namespace tvr
