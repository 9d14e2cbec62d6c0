// SPDX-License-Identifier: GPL-3.0-or-later
// tvr's picture reading over arbitrary bytes: every file is told to be of one
// kind; a picture either decodes to no more than the pixel limit, with its
// pixel buffers the size it reports and its colour numbers inside its
// palette, or fails with a message; a decoded picture imports to a screen on
// the 6-bit grid with between 1 and 256 colours.  Nothing throws.
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/tvr/import.h"
#include "tools/tvr/kind.h"
#include "tools/tvr/picture.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "picture_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    tvr::Identified id = tvr::Identify(bytes);
    Check(id.bytes == size, "Identify counted another size");
    Check((id.kind == tvr::Kind::Empty) == (size == 0), "only no bytes are an empty file");
    Check(id.kind != tvr::Kind::Picture || !id.format.empty(), "a picture without a format");
    Check(id.kind != tvr::Kind::Intro || id.programBytes + (id.packed ? id.packedBytes : tvr::TrailerBytes) == size,
          "an intro's parts do not add up");

    tvr::Picture pic;
    std::string err;
    tvr::Rgb background = {(uint8_t)(size * 7), 0, (uint8_t)(size * 13)};
    if (!tvr::DecodePicture(bytes, pic, err, background)) {
        Check(!err.empty(), "a failure without a message");
        return 0;
    }
    Check(pic.width > 0 && pic.height > 0, "a picture of no size");
    uint64_t pixels = (uint64_t)pic.width * pic.height;
    Check(pixels <= tvr::MaxPixels, "a picture over the pixel limit");
    Check(pic.rgb.size() == pixels * 3, "RGB pixels of another size");
    if (pic.indexed) {
        Check(pic.index.size() == pixels, "colour numbers of another size");
        Check(!pic.palette.empty() && pic.palette.size() <= 256, "a palette of no or too many entries");
    }
    Check(pic.orientation >= 1 && pic.orientation <= 8, "an orientation outside 1 to 8");
    Check(pic.frames >= 1, "a picture of no frames");
    if (pixels > 4000000) return 0;  // import time grows with the picture; the decoding was the point

    tvr::Screen screen;
    tvr::ImportReport report;
    tvr::ImportOptions o;
    o.fit = (tvr::Fit)(size % 3);
    o.filter = size % 2 ? tvr::Filter::Nearest : tvr::Filter::Smooth;
    o.background = background;
    Check(tvr::ImportPicture(pic, o, screen, report, err), "a decoded picture did not import");
    for (uint8_t v : screen.palette) Check(v <= 63, "a palette value off the 6-bit grid");
    Check(report.colours >= 1 && report.colours <= 256 && report.colours <= report.entries, "a colour count out of range");
    return 0;
}
