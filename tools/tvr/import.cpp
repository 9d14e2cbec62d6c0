// SPDX-License-Identifier: GPL-3.0-or-later
// Picture to screen file: fit, then either keep the colours (at most 256 of
// them at the right size) or quantize with libimagequant.
#include "tools/tvr/import.h"

#include <dlfcn.h>
#include <libimagequant.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace tvr {
namespace {

// Screen pixels per source pixel sideways, relative to downwards: a 4:3 screen
// of 320 x 200 has pixels 5/6 as wide as tall.
constexpr double ScreenPixelAspect = (4.0 / 3.0) / ((double)Width / Height);  // 5/6

uint32_t Key(const uint8_t* rgb) { return (uint32_t)rgb[0] << 16 | (uint32_t)rgb[1] << 8 | rgb[2]; }

void SetEntry(Screen& s, int n, const uint8_t* rgb8) {
    for (int k = 0; k < 3; ++k) s.palette[n * 3 + k] = Reduce8(rgb8[k]);
}

// At most `most` colours as the DAC shows them on a 320 x 200 canvas: number
// them from `base` in order of first appearance, so that 8-bit colours that
// become one 6-bit colour share one entry.  False when there are more.
bool KeepGridColours(const std::vector<uint8_t>& rgb, int base, int most, Screen& out, int& colours) {
    std::vector<int16_t> number((size_t)1 << 18, -1);
    int count = 0;
    for (size_t i = 0; i < VisibleBytes; ++i) {
        const uint8_t* c = &rgb[i * 3];
        uint8_t v6[3] = {Reduce8(c[0]), Reduce8(c[1]), Reduce8(c[2])};
        int16_t& n = number[(size_t)v6[0] << 12 | (size_t)v6[1] << 6 | v6[2]];
        if (n < 0) {
            if (count == most) return false;
            n = (int16_t)(base + count++);
            std::memcpy(&out.palette[(size_t)n * 3], v6, 3);
        }
        out.pixels[i] = (uint8_t)n;
    }
    colours = count;
    return true;
}

// libimagequant's OpenMP threads spin for a while each time they run out of
// work, and the runtime reads OMP_WAIT_POLICY before main starts, so the
// program cannot ask them to sleep.  One thread: on a 320 x 200 picture a
// second one gains nothing measurable (a 1920 x 1080 import takes about
// 0.14 s on two cores either way), spins on every core it gets, and loses
// when another program shares the core.  Looked up at run time, so that a
// libimagequant built without OpenMP needs nothing.
// (WebAssembly has no dynamic symbols, and no OpenMP threads to stop.)
void UseOneQuantizerThread() {
#ifndef __EMSCRIPTEN__
    using MaxThreads = int (*)();
    using SetThreads = void (*)(int);
    auto get = reinterpret_cast<MaxThreads>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
    auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (get && set && get() > 1) set(1);
#endif
}

// libimagequant's objects for one colour reduction, released however it ends.
struct Reduction {
    liq_attr* attr = nullptr;
    liq_image* cells = nullptr;             // what the palette is chosen from
    liq_image* image = nullptr;             // the picture, remapped
    liq_result* choice = nullptr;           // the palette libimagequant chose
    liq_attr* finalAttr = nullptr;
    liq_histogram* finalPalette = nullptr;  // every colour fixed
    liq_result* remap = nullptr;            // the image onto the final palette
    ~Reduction() {
        if (remap) liq_result_destroy(remap);
        if (finalPalette) liq_histogram_destroy(finalPalette);
        if (finalAttr) liq_attr_destroy(finalAttr);
        if (choice) liq_result_destroy(choice);
        if (image) liq_image_destroy(image);
        if (cells) liq_image_destroy(cells);
        if (attr) liq_attr_destroy(attr);
    }
};

// The pixels mapped onto fixed colours (8-bit, as the DAC shows them), each
// standing for the entry `number` gives it; dithered or not.
bool MapOntoColours(const std::vector<uint8_t>& rgba, const std::vector<liq_histogram_entry>& shown,
                    const std::map<uint32_t, int>& number, bool dither, Screen& out, int& colours) {
    const int entries = (int)shown.size();
    if (entries == 1) {
        const uint8_t rgb8[3] = {shown[0].color.r, shown[0].color.g, shown[0].color.b};
        std::fill(out.pixels.begin(), out.pixels.begin() + VisibleBytes, (uint8_t)number.at(Key(rgb8)));
        colours = 1;
        return true;
    }
    Reduction r;
    // The final palette as a histogram of fixed colours: libimagequant keeps
    // it as it is and only remaps the image onto it.
    if (!(r.attr = liq_attr_create()) || !(r.image = liq_image_create_rgba(r.attr, rgba.data(), Width, Height, 0)) ||
        !(r.finalAttr = liq_attr_create()) || liq_set_max_colors(r.finalAttr, entries) != LIQ_OK ||
        !(r.finalPalette = liq_histogram_create(r.finalAttr)))
        return false;
    for (const liq_histogram_entry& e : shown)
        if (liq_histogram_add_fixed_color(r.finalPalette, e.color, 0) != LIQ_OK) return false;
    if (liq_histogram_add_colors(r.finalPalette, r.finalAttr, shown.data(), entries, 0) != LIQ_OK ||
        liq_histogram_quantize(r.finalPalette, r.finalAttr, &r.remap) != LIQ_OK)
        return false;
    liq_set_dithering_level(r.remap, dither ? 1.0f : 0.0f);
    std::vector<uint8_t> index(VisibleBytes);
    if (liq_write_remapped_image(r.remap, r.image, index.data(), index.size()) != LIQ_OK) return false;
    const liq_palette* fixed = liq_get_palette(r.remap);
    std::vector<int> entry(fixed->count);
    for (unsigned i = 0; i < fixed->count; ++i) {
        uint8_t rgb8[3] = {fixed->entries[i].r, fixed->entries[i].g, fixed->entries[i].b};
        auto it = number.find(Key(rgb8));
        if (it == number.end()) return false;
        entry[i] = it->second;
    }
    std::vector<bool> used(256, false);
    for (size_t i = 0; i < VisibleBytes; ++i) {
        out.pixels[i] = (uint8_t)entry[index[i]];
        used[out.pixels[i]] = true;
    }
    colours = (int)std::count(used.begin(), used.end(), true);
    return true;
}

std::vector<uint8_t> Rgba(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> rgba(VisibleBytes * 4);
    for (size_t i = 0; i < VisibleBytes; ++i) {
        std::memcpy(&rgba[i * 4], &rgb[i * 3], 3);
        rgba[i * 4 + 3] = 255;
    }
    return rgba;
}

// The palette: libimagequant's colours for the picture (at most `most`),
// each rounded to the DAC's grid, those that meet there joined, in the
// entries from `base`.  The pixels: remapped (dithered or not) onto that
// final palette as the DAC shows it, so that the dithering spreads the error
// of the colours the screen shows.
bool Quantize(const std::vector<uint8_t>& rgb, bool dither, int base, int most, Screen& out, int& colours,
              std::string& err) {
    UseOneQuantizerThread();
    std::vector<uint8_t> cells = GridCellMeans(rgb);
    err = "colour reduction failed";
    Reduction r;
    // The palette is chosen from the picture gathered into the DAC's cells
    // (a photograph's 45,000 colours become about 17,000), at libimagequant's
    // default speed, without posterization: its colours come out closer once
    // rounded and remapped here than those of a palette chosen on the grid.
    if (!(r.attr = liq_attr_create()) || liq_set_max_colors(r.attr, most) != LIQ_OK ||
        !(r.cells = liq_image_create_rgba(r.attr, cells.data(), Width, Height, 0)) ||
        liq_image_quantize(r.cells, r.attr, &r.choice) != LIQ_OK)
        return false;

    const liq_palette* chosen = liq_get_palette(r.choice);
    std::map<uint32_t, int> number;  // a final colour as the DAC shows it -> its entry
    std::vector<liq_histogram_entry> shown;
    for (unsigned i = 0; i < chosen->count; ++i) {
        const liq_color& c = chosen->entries[i];
        uint8_t v6[3] = {Reduce8(c.r), Reduce8(c.g), Reduce8(c.b)};
        uint8_t rgb8[3] = {Expand6(v6[0]), Expand6(v6[1]), Expand6(v6[2])};
        if (!number.emplace(Key(rgb8), base + (int)shown.size()).second) continue;
        std::memcpy(&out.palette[(base + shown.size()) * 3], v6, 3);
        shown.push_back(liq_histogram_entry{liq_color{rgb8[0], rgb8[1], rgb8[2], 255}, 1});
    }
    if (!MapOntoColours(Rgba(rgb), shown, number, dither, out, colours)) return false;
    err.clear();
    return true;
}

// The pixels mapped onto the given palette, which the screen takes as it is.
bool MapOntoPalette(const std::vector<uint8_t>& rgb, const ImportOptions& o, Screen& out, int& colours,
                    std::string& err) {
    std::memcpy(out.palette.data(), o.remapPalette.data(), PaletteBytes);
    std::map<uint32_t, int> number;  // each colour the entries show -> the first entry showing it
    std::vector<liq_histogram_entry> shown;
    for (int e = o.reserve; e < o.remapEntries && e < 256; ++e) {
        uint8_t rgb8[3] = {Expand6(out.palette[e * 3]), Expand6(out.palette[e * 3 + 1]), Expand6(out.palette[e * 3 + 2])};
        if (number.emplace(Key(rgb8), e).second) shown.push_back(liq_histogram_entry{liq_color{rgb8[0], rgb8[1], rgb8[2], 255}, 1});
    }
    if (shown.empty()) {
        err = "the palette to map onto has no entry left beyond the " + std::to_string(o.reserve) + " reserved";
        return false;
    }
    if (MapOntoColours(Rgba(rgb), shown, number, o.dither, out, colours)) return true;
    err = "mapping onto the palette failed";
    return false;
}

// The chosen part of the source resized into dst (w x h, 3 bytes a pixel).
bool Resize(const Picture& pic, const Placement& p, Filter filter, std::vector<uint8_t>& dst) {
    const uint8_t* src = &pic.rgb[((size_t)p.srcY * pic.width + p.srcX) * 3];
    dst.assign((size_t)p.dstW * p.dstH * 3, 0);
    if (filter == Filter::Smooth)
        return stbir_resize_uint8_srgb(src, p.srcW, p.srcH, pic.width * 3, dst.data(), p.dstW, p.dstH, p.dstW * 3, 3,
                                       STBIR_ALPHA_CHANNEL_NONE, 0) != 0;
    // Nearest: the source pixel under each screen pixel's centre.
    std::vector<int> column((size_t)p.dstW);
    for (int x = 0; x < p.dstW; ++x) column[x] = (int)(((int64_t)x * 2 + 1) * p.srcW / (2 * (int64_t)p.dstW));
    for (int y = 0; y < p.dstH; ++y) {
        int sy = (int)(((int64_t)y * 2 + 1) * p.srcH / (2 * (int64_t)p.dstH));
        for (int x = 0; x < p.dstW; ++x)
            std::memcpy(&dst[((size_t)y * p.dstW + x) * 3], &src[((size_t)sy * pic.width + column[x]) * 3], 3);
    }
    return true;
}

// A 320 x 200 indexed picture whose own colour numbers the options let it keep.
bool KeepsOwnNumbers(const Picture& pic, int base, int most) {
    std::vector<bool> used(256, false);
    for (size_t i = 0; i < VisibleBytes; ++i) used[pic.index[i]] = true;
    for (int e = 0; e < base; ++e)
        if (used[e]) return false;
    return std::count(used.begin(), used.end(), true) <= most;
}

bool Reduce(const Picture& pic, const ImportOptions& o, Screen& out, ImportReport& report, std::string& err) {
    const int base = std::clamp(o.reserve, 0, 254), most = std::clamp(std::min(o.colours, 256 - base), 2, 256);
    const bool screenSize = pic.width == Width && pic.height == Height;
    if (screenSize && pic.indexed && !o.remap && KeepsOwnNumbers(pic, base, most)) {
        // Its own colour numbers and palette order, as they are.
        for (size_t i = base; i < pic.palette.size() && i < 256; ++i) SetEntry(out, (int)i, pic.palette[i].data());
        // Values above 63 as tvr export found them, in each entry the PNG
        // still shows as they did.
        for (size_t i = base; pic.hasStoredPalette && i < pic.palette.size() && i < 256; ++i) {
            const uint8_t* stored = &pic.storedPalette[i * 3];
            if (Expand6(stored[0]) == pic.palette[i][0] && Expand6(stored[1]) == pic.palette[i][1] &&
                Expand6(stored[2]) == pic.palette[i][2])
                std::memcpy(&out.palette[i * 3], stored, 3);
        }
        std::memcpy(out.pixels.data(), pic.index.data(), VisibleBytes);
        if (pic.hasTail) std::memcpy(out.pixels.data() + VisibleBytes, pic.tail.data(), TailBytes);
        report.kept = true;
        report.tailKept = pic.hasTail;
        return true;
    }
    std::vector<uint8_t> fitted;
    if (!screenSize) {
        Placement p;
        if (!FitToScreen(pic, o, fitted, p, err)) return false;
        report.resized = true;
        report.left = p.dstX;
        report.top = p.dstY;
        report.width = p.dstW;
        report.height = p.dstH;
    }
    const std::vector<uint8_t>& canvas = screenSize ? pic.rgb : fitted;
    if (o.remap) {
        report.remapped = true;
        return MapOntoPalette(canvas, o, out, report.colours, err);
    }
    if (KeepGridColours(canvas, base, most, out, report.colours)) {
        report.exact = screenSize;
        return true;
    }
    out = Screen{};
    return Quantize(canvas, o.dither, base, most, out, report.colours, err);
}

}  // namespace

std::vector<uint8_t> GridCellMeans(const std::vector<uint8_t>& rgb) {
    uint8_t six[256];
    for (int v = 0; v < 256; ++v) six[v] = Reduce8((uint8_t)v);
    const size_t pixels = rgb.size() / 3;
    std::vector<uint32_t> cell(pixels);
    std::vector<uint32_t> sum((size_t)4 << 18, 0);  // per cell: red, green, blue, pixels
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* c = &rgb[i * 3];
        cell[i] = (uint32_t)six[c[0]] << 12 | (uint32_t)six[c[1]] << 6 | six[c[2]];
        uint32_t* s = &sum[(size_t)cell[i] * 4];
        for (int k = 0; k < 3; ++k) s[k] += c[k];
        ++s[3];
    }
    std::vector<uint8_t> out(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t* s = &sum[(size_t)cell[i] * 4];
        for (int k = 0; k < 3; ++k) out[i * 4 + k] = (uint8_t)((s[k] + s[3] / 2) / s[3]);
        out[i * 4 + 3] = 255;
    }
    return out;
}

bool FitToScreen(const Picture& pic, const ImportOptions& o, std::vector<uint8_t>& canvas, Placement& p,
                 std::string& err) {
    if (pic.width == Width && pic.height == Height) {
        p = Placement{0, 0, Width, Height, 0, 0, Width, Height};
        canvas = pic.rgb;
        return true;
    }
    // The chosen part of the source, resized into its place on a screen of
    // the background colour.
    p = PlaceOnScreen(pic.width, pic.height, o.fit, o.cropX, o.cropY);
    std::vector<uint8_t> part;
    if (!Resize(pic, p, o.filter, part)) {
        err = "resizing failed";
        return false;
    }
    canvas.resize(VisibleBytes * 3);
    for (size_t i = 0; i < VisibleBytes; ++i) std::memcpy(&canvas[i * 3], o.background.data(), 3);
    for (int y = 0; y < p.dstH; ++y)
        std::memcpy(&canvas[((size_t)(p.dstY + y) * Width + p.dstX) * 3], &part[(size_t)y * p.dstW * 3],
                    (size_t)p.dstW * 3);
    return true;
}

std::array<uint8_t, 256> ToneCurve(const ImportOptions& o) {
    // Contrast as the slope about mid-grey: 0 keeps it (45 degrees), -100
    // makes it flat, 100 upright (a threshold at mid-grey).
    const double slope = std::tan((std::clamp(o.contrast, -100.0, 100.0) + 100) / 400 * M_PI);
    std::array<uint8_t, 256> curve;
    for (int v = 0; v < 256; ++v) {
        double x = std::pow(v / 255.0, 1 / std::max(o.gamma, 0.01));
        x = (x - 0.5) * slope + 0.5 + o.brightness / 100;
        curve[v] = (uint8_t)std::lround(std::clamp(x, 0.0, 1.0) * 255);
    }
    return curve;
}

int DistinctColours(const Screen& s, int* entries) {
    std::vector<bool> used(256, false);
    for (size_t i = 0; i < VisibleBytes; ++i) used[s.pixels[i]] = true;
    std::vector<bool> seen(1 << 18, false);
    int distinct = 0, count = 0;
    for (int e = 0; e < 256; ++e) {
        if (!used[e]) continue;
        ++count;
        const uint8_t* c = &s.palette[e * 3];
        uint32_t key = (uint32_t)(c[0] & 63) << 12 | (uint32_t)(c[1] & 63) << 6 | (c[2] & 63);
        if (!seen[key]) {
            seen[key] = true;
            ++distinct;
        }
    }
    if (entries) *entries = count;
    return distinct;
}

Placement PlaceOnScreen(int w, int h, Fit fit, double cropX, double cropY) {
    Placement p{0, 0, Width, Height, 0, 0, w, h};
    // The source's shape in screen pixels: width over height.
    double shape = (double)w / h / ScreenPixelAspect;
    double screen = (double)Width / Height;
    if (fit == Fit::Letterbox) {
        if (shape >= screen) {
            p.dstH = std::clamp((int)std::lround(Width / shape), 1, Height);
            p.dstY = (Height - p.dstH) / 2;
        } else {
            p.dstW = std::clamp((int)std::lround(Height * shape), 1, Width);
            p.dstX = (Width - p.dstW) / 2;
        }
    } else if (fit == Fit::Crop) {
        if (shape >= screen) {
            p.srcW = std::clamp((int)std::lround(w * screen / shape), 1, w);
            p.srcX = (int)((w - p.srcW) * std::clamp(cropX, 0.0, 1.0));
        } else {
            p.srcH = std::clamp((int)std::lround(h * shape / screen), 1, h);
            p.srcY = (int)((h - p.srcH) * std::clamp(cropY, 0.0, 1.0));
        }
    }
    return p;
}

bool ImportPicture(const Picture& pic, const ImportOptions& o, Screen& out, ImportReport& report,
                   std::string& err) {
    out = Screen{};
    report = ImportReport{};
    if (pic.width <= 0 || pic.height <= 0) {
        err = "empty picture";
        return false;
    }
    const Picture* source = &pic;
    Picture toned;
    if (o.gamma != 1 || o.contrast != 0 || o.brightness != 0) {
        // The tone changed on the picture's own pixels (and palette), before
        // it is fitted and reduced.
        std::array<uint8_t, 256> curve = ToneCurve(o);
        toned = pic;
        for (uint8_t& v : toned.rgb) v = curve[v];
        for (Rgb& e : toned.palette)
            for (uint8_t& v : e) v = curve[v];
        source = &toned;
    }
    if (!Reduce(*source, o, out, report, err)) return false;
    report.colours = DistinctColours(out, &report.entries);
    return true;
}

}  // namespace tvr
