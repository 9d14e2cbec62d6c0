// SPDX-License-Identifier: GPL-3.0-or-later
// What a file given to tvr is, told by its content alone: a picture by its
// format's signature, an intro program by its MZ header and the trailer
// behind it, a screen file by its size.  New kinds are added to Identify.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvr {

enum class Kind {
    Empty,    // no bytes at all
    Picture,  // PNG, JPEG, GIF, BMP, TIFF, WebP (by signature) or TGA (by a
              // header stb_image takes)
    Intro,    // an MZ program longer than the 64780-byte trailer, or one
              // that ends with a packed intro's footer (tools/tvr/pack.h)
    Screen,   // 64775 bytes, neither of the above
    Unknown,
};

struct Identified {
    Kind kind = Kind::Unknown;
    size_t bytes = 0;
    std::string format;               // Picture: "PNG", "JPEG", "GIF", "BMP", "TIFF", "WebP", "TGA", ...
    size_t programBytes = 0;          // Intro: the bytes in front of the trailer
    bool packed = false;              // Intro: a packed one, its streams and footer
    size_t packedBytes = 0;           //   packedBytes behind its programBytes
    std::vector<std::string> notes;   // Intro: where it departs from TVR_EXE.EXE + trailer
    std::string unknownWhy;           // Unknown: why it is none of the kinds
    std::string foreign;              // Unknown: the format tvr does not read, where known ("HEIF")
};

// The picture formats tvr reads, for messages: "PNG, JPEG, ... or WebP".
extern const char* const ReadFormats;

Identified Identify(const std::vector<uint8_t>& bytes);

// The picture format whose signature the bytes start with ("PNG", "JPEG",
// "GIF", "BMP", "TIFF", "WebP"), or "" (TGA has no signature and is not
// named here).
std::string PictureSignature(const std::vector<uint8_t>& bytes);

// "a PNG picture", "a screen file", "an intro program", "an empty file", ...
std::string KindPhrase(const Identified& id);
// The message for a file that is not of the kinds a command takes: names
// the file, says what it is and what would be taken.
std::string WrongKind(const std::string& name, const Identified& id, const std::string& wanted);

}  // namespace tvr
