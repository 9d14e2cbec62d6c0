// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures read from PNG, JPEG, BMP, GIF, TGA, TIFF or WebP files.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tvr {

// The largest picture tvr decodes, in pixels, whatever its format: checked
// against the size a file declares before anything is allocated for it.
constexpr uint64_t MaxPixels = 100000000;

using Rgb = std::array<uint8_t, 3>;

// The private PNG chunk in which tvr export keeps what a screen file holds
// and an indexed PNG cannot: the 7 bytes that follow the 64000 pixels, then,
// where palette values are above 63 (the DAC shows their low 6 bits), the
// 768 palette bytes as stored.  Importing the PNG gives them back.
constexpr char TailChunk[5] = "tvRx";
constexpr size_t TailBytes = 7;
constexpr size_t StoredPaletteBytes = 768;

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, transparency laid over the background
    // Indexed pictures (palette PNG, GIF) also keep their colour numbers and
    // palette, in the file's own order; transparent entries laid over the
    // background as the pixels are.
    bool indexed = false;
    std::vector<uint8_t> index;                      // width * height
    std::vector<Rgb> palette;                        // at most 256 entries
    // A PNG from tvr export: the screen file's 7 bytes after the pixels, and
    // its palette as stored where values were above 63.
    bool hasTail = false;
    std::array<uint8_t, TailBytes> tail{};
    bool hasStoredPalette = false;
    std::array<uint8_t, StoredPaletteBytes> storedPalette{};
    // A JPEG's EXIF orientation (1 to 8) as found; the pixels are already
    // turned the right way up.
    int orientation = 1;
    // The frames of an animated GIF, PNG or WebP, or the pages of a TIFF
    // (pages set), of which the picture is the first.
    int frames = 1;
    bool pages = false;
};

// Decodes a picture from the bytes of a file; err says why it cannot.
// Transparent and partly transparent pixels are laid over `background`.
bool DecodePicture(const std::vector<uint8_t>& bytes, Picture& out, std::string& err,
                   const Rgb& background = {0, 0, 0});
bool LoadPicture(const std::filesystem::path& p, Picture& out, std::string& err,
                 const Rgb& background = {0, 0, 0});

// Turns stored pixels (w x h, `channels` bytes each) by an EXIF orientation
// value so they show the right way up; w and h become the shown size.
// Values outside 1 to 8 leave the pixels as they are.
std::vector<uint8_t> Orient(const std::vector<uint8_t>& pixels, int& w, int& h, int channels, int orientation);

}  // namespace tvr
