// SPDX-License-Identifier: GPL-3.0-or-later
// Turning a picture into a screen file: fitted to 320 x 200 and reduced to at
// most 256 colours on the DAC's 6-bit grid.
#pragma once
#include <string>
#include <vector>

#include "tools/tvr/picture.h"
#include "tools/tvr/screen.h"

namespace tvr {

enum class Fit { Letterbox, Crop, Stretch };
// How a picture is resized: Smooth filters (right for photographs, whose
// fine detail would otherwise alias); Nearest repeats or drops whole pixels,
// so pixel art keeps its hard edges and its exact colours.
enum class Filter { Smooth, Nearest };

struct ImportOptions {
    Fit fit = Fit::Letterbox;
    bool dither = true;
    Rgb background{0, 0, 0};  // under transparent pixels, and the bars of a letterbox
    Filter filter = Filter::Smooth;
    // At most `colours` palette entries used (2 to 256), none of the first
    // `reserve`, which stay black (a program that draws on the screen later
    // has them to itself).
    int colours = 256;
    int reserve = 0;
    // A palette to map the picture onto in place of one chosen for it: the
    // screen gets these 768 bytes as they are, and the pixels the entries
    // from `reserve` up to `remapEntries` (those of an indexed picture's own
    // palette; 256 of a screen file's).
    bool remap = false;
    std::array<uint8_t, 768> remapPalette{};
    int remapEntries = 256;
    // The picture's tone before the reduction: gamma (above 1 lightens the
    // middle tones), then contrast about mid-grey and brightness, both in
    // percent of the full range from -100 to 100.
    double gamma = 1, contrast = 0, brightness = 0;
    // With Fit::Crop, where the part taken lies: 0 the left (top) edge, 1
    // the right (bottom) edge, 0.5 the middle.
    double cropX = 0.5, cropY = 0.5;
};

// The 8-bit tone curve of the options' gamma, contrast and brightness.
std::array<uint8_t, 256> ToneCurve(const ImportOptions& o);

struct ImportReport {
    bool kept = false;       // an indexed picture's colour numbers kept as they were
    bool exact = false;      // every colour of a 320 x 200 picture in an entry of its own (no quantization)
    bool remapped = false;   // mapped onto a given palette
    bool resized = false;
    int colours = 0;         // distinct colours on the screen, as the DAC shows them
    int entries = 0;         // palette entries the pixels use
    bool tailKept = false;   // the 7 bytes after the pixels came from the picture (tvr export's PNG)
    int left = 0, top = 0, width = Width, height = Height;  // where the picture landed
};

// Where a source of w x h square pixels lands on the 320 x 200 screen (shown
// 4:3, so its pixels are 5:6), and which part of the source is used.
struct Placement {
    int dstX, dstY, dstW, dstH;
    int srcX, srcY, srcW, srcH;
};
// With Fit::Crop, cropX and cropY place the part taken (0 to 1; 0.5 the middle).
Placement PlaceOnScreen(int w, int h, Fit fit, double cropX = 0.5, double cropY = 0.5);

// The picture as import fits it before reducing its colours: 320 x 200 RGB
// (the background colour around the placed part), and where it was placed.
bool FitToScreen(const Picture& pic, const ImportOptions& o, std::vector<uint8_t>& canvas, Placement& p,
                 std::string& err);

// What the palette is chosen from: each pixel of an RGB picture (3 bytes a
// pixel) replaced by the mean of the picture's pixels in its cell of the
// DAC's 6-bit grid (the pixels whose nearest DAC colour is the same), as
// RGBA, opaque.  The quantizer then weighs far fewer colours, and each cell
// still pulls the palette towards where the picture's colours are in it.
std::vector<uint8_t> GridCellMeans(const std::vector<uint8_t>& rgb);

// Distinct colours (as the DAC shows the 6-bit values) of the entries the
// 64000 pixels use, and how many entries they use.
int DistinctColours(const Screen& s, int* entries = nullptr);

// The picture fitted and reduced; the 7 bytes after the pixels are zero
// unless the picture carries them (a 320 x 200 PNG from tvr export).
bool ImportPicture(const Picture& pic, const ImportOptions& o, Screen& out, ImportReport& report,
                   std::string& err);

}  // namespace tvr
