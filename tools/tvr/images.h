// SPDX-License-Identifier: GPL-3.0-or-later
// Writing pictures: the screen as an indexed PNG, and shows as animated PNG
// (APNG) or GIF.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/tvr/screen.h"

namespace tvr {

// The visible 320 x 200 colour numbers, scaled for square pixels when scale
// is 1 or more (320·scale x 240·scale, rows repeated to the nearest, so of
// uneven height unless scale is a multiple of 5), or as they are when scale
// is 0.  evenRows instead makes every row round(1.2·scale) rows tall (200
// times that in all): even rows, the aspect off by up to 1/6 where
// 1.2·scale is not whole.
struct IndexedImage {
    int width = 0, height = 0;
    std::vector<uint8_t> index;
};
IndexedImage ScreenImage(const Screen& s, int scale, bool evenRows = false);
// 256 entries of 8-bit red, green, blue as the DAC shows the 6-bit values.
std::vector<uint8_t> Palette8(const uint8_t* palette6);

// An indexed PNG with the given 8-bit palette (256 entries); pixelAspect56
// adds the pHYs chunk that makes each pixel 5:6 (320 x 200 on a 4:3 screen);
// kept, when given, is written in the private chunk TailChunk.
bool WriteIndexedPng(const std::filesystem::path& p, const IndexedImage& img,
                     const std::vector<uint8_t>& palette8, bool pixelAspect56, std::string& err,
                     const std::vector<uint8_t>* kept = nullptr);

// A show: frames of one indexed picture under changing palettes.
struct ShowFrame {
    std::vector<uint8_t> palette8;  // 768 bytes
    uint64_t durationUs;
};
struct Show {
    IndexedImage image;
    bool pixelAspect56 = true;  // the image is 320 x 200 mode-13h pixels
    std::vector<ShowFrame> frames;
};

// APNG: one RGB frame per show frame, each delay as exact as its 16-bit
// fraction allows, rounding carried over so the total stays true.
bool WriteApng(const std::filesystem::path& p, const Show& show, std::string& err);
bool EncodeApng(const Show& show, std::vector<uint8_t>& out, std::string& err);
// The delays an APNG of this show gets, as (numerator, denominator) pairs.
std::vector<std::pair<uint16_t, uint16_t>> ApngDelays(const Show& show);
// GIF: delays count in 10 ms; frames shorter than that are merged into their
// neighbours (each GIF frame lasts at least 20 ms, which viewers honour) and
// the start and end of each frame are rounded on the show's own clock, so the
// total stays true to 10 ms.
bool WriteGif(const std::filesystem::path& p, const Show& show, std::string& err);
bool EncodeGif(const Show& show, std::vector<uint8_t>& out, std::string& err);
struct GifFrame {
    size_t showFrame;   // which show frame it shows
    uint16_t centiseconds;
};
std::vector<GifFrame> GifFrames(const Show& show);

}  // namespace tvr
