// Turning a picture into a screen file: fitted to 320 x 200 and reduced to at
// most 256 colours on the DAC's 6-bit grid.
#pragma once
#include <string>

#include "tools/tvr/picture.h"
#include "tools/tvr/screen.h"

namespace tvr {

enum class Fit { Letterbox, Crop, Stretch };

struct ImportOptions {
    Fit fit = Fit::Letterbox;
    bool dither = true;
};

struct ImportReport {
    bool kept = false;       // colour numbers kept as they were (no resize, no quantization)
    bool resized = false;
    int colours = 0;         // palette entries used
    int left = 0, top = 0, width = Width, height = Height;  // where the picture landed
};

// Where a source of w x h square pixels lands on the 320 x 200 screen (shown
// 4:3, so its pixels are 5:6), and which part of the source is used.
struct Placement {
    int dstX, dstY, dstW, dstH;
    int srcX, srcY, srcW, srcH;
};
Placement PlaceOnScreen(int w, int h, Fit fit);

bool ImportPicture(const Picture& pic, const ImportOptions& o, Screen& out, ImportReport& report,
                   std::string& err);

}  // namespace tvr
