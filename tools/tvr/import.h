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
};

struct ImportReport {
    bool kept = false;       // colour numbers kept as they were (no resize, no quantization)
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
Placement PlaceOnScreen(int w, int h, Fit fit);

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
