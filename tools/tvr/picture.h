// Pictures read from PNG, JPEG, BMP, GIF or TGA files.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tvr {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, transparency laid over black
    // Indexed pictures (palette PNG, GIF) also keep their colour numbers and
    // palette, in the file's own order.
    bool indexed = false;
    std::vector<uint8_t> index;                      // width * height
    std::vector<std::array<uint8_t, 3>> palette;     // at most 256 entries
};

// True when the bytes start like a PNG, JPEG, GIF or BMP file.
bool LooksLikePicture(const std::vector<uint8_t>& bytes);
// Decodes a picture from the bytes of a file; err says why it cannot.
bool DecodePicture(const std::vector<uint8_t>& bytes, Picture& out, std::string& err);
bool LoadPicture(const std::filesystem::path& p, Picture& out, std::string& err);

}  // namespace tvr
