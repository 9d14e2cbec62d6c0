// SPDX-License-Identifier: GPL-3.0-or-later
// Telling tvr's kinds of file apart by their content.
#include "tools/tvr/kind.h"

#include <stb_image.h>

#include <cstring>

#include "tools/tvr/pack.h"
#include "tools/tvr/screen.h"

namespace tvr {
namespace {

bool IsMz(const std::vector<uint8_t>& b) {
    return b.size() >= 28 && ((b[0] == 'M' && b[1] == 'Z') || (b[0] == 'Z' && b[1] == 'M'));
}

// The load image an MZ header declares: whole 512-byte pages, the last one
// counted by the bytes it holds (0: full).
size_t MzImageBytes(const std::vector<uint8_t>& b) {
    size_t last = (size_t)(b[2] | b[3] << 8), pages = (size_t)(b[4] | b[5] << 8);
    if (pages == 0) return 0;
    return pages * 512 - (last == 0 ? 0 : 512 - (last & 511));
}

bool StbTakes(const std::vector<uint8_t>& b) {
    int w = 0, h = 0, n = 0;
    return b.size() <= (size_t)INT32_MAX && stbi_info_from_memory(b.data(), (int)b.size(), &w, &h, &n) != 0;
}

}  // namespace

std::string PictureSignature(const std::vector<uint8_t>& b) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() >= 8 && std::memcmp(b.data(), png, 8) == 0) return "PNG";
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "JPEG";
    if (b.size() >= 6 && (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0))
        return "GIF";
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return "BMP";
    return "";
}

Identified Identify(const std::vector<uint8_t>& b) {
    Identified id;
    id.bytes = b.size();
    if (b.empty()) {
        id.kind = Kind::Empty;
        return id;
    }
    id.format = PictureSignature(b);
    if (!id.format.empty()) {
        id.kind = Kind::Picture;
        return id;
    }
    if (IsMz(b) && LooksPacked(b)) {
        // Whether its picture unpacks is for the reader to find out.
        if (!PackedProgramBytes(b, id.programBytes)) {
            id.unknownWhy = "a packed intro program whose footer gives streams longer than the file";
            return id;
        }
        id.kind = Kind::Intro;
        id.packed = true;
        id.packedBytes = b.size() - id.programBytes;
        return id;
    }
    if (IsMz(b)) {
        if (b.size() <= TrailerBytes) {
            id.unknownWhy = "a DOS program too short for an intro (an intro program is the player followed by " +
                            std::to_string(TrailerBytes) + " bytes of screen file and options)";
            return id;
        }
        id.kind = Kind::Intro;
        id.programBytes = b.size() - TrailerBytes;
        if (id.programBytes != StubBytes)
            id.notes.push_back("its program part is " + std::to_string(id.programBytes) + " bytes, not the " +
                               std::to_string(StubBytes) + " bytes of TVR_EXE.EXE, so the file is " +
                               std::to_string(b.size()) + " bytes where an intro is " + std::to_string(IntroBytes));
        size_t image = MzImageBytes(b), header = (size_t)(b[8] | b[9] << 8) * 16;
        if (image <= header)
            id.notes.push_back("its MZ header gives no program code (a load image of " + std::to_string(image) +
                               " bytes, of which its header takes " + std::to_string(header) + ")");
        else if (image > id.programBytes)
            id.notes.push_back("its MZ header gives a program of " + std::to_string(image) +
                               " bytes, which runs into the trailer");
        return id;
    }
    if (b.size() == ScreenBytes) {
        id.kind = Kind::Screen;
        return id;
    }
    if (StbTakes(b)) {
        // The formats stb_image also reads, named by their magic; TGA has none.
        id.kind = Kind::Picture;
        auto starts = [&](const char* m) { return b.size() >= std::strlen(m) && std::memcmp(b.data(), m, std::strlen(m)) == 0; };
        id.format = starts("8BPS") ? "PSD" : starts("#?") ? "HDR" : starts("\x53\x80\xF6\x34") ? "PIC"
                    : b[0] == 'P' ? "PNM" : "TGA";
        return id;
    }
    id.unknownWhy = "not a picture (PNG, JPEG, BMP, GIF or TGA), a screen file (exactly " +
                    std::to_string(ScreenBytes) + " bytes) or an intro program (an MZ program followed by the " +
                    std::to_string(TrailerBytes) + "-byte trailer)";
    return id;
}

std::string KindPhrase(const Identified& id) {
    switch (id.kind) {
    case Kind::Empty: return "an empty file";
    case Kind::Picture: return "a " + id.format + " picture";
    case Kind::Intro: return id.packed ? "a packed intro program" : "an intro program";
    case Kind::Screen: return "a screen file";
    case Kind::Unknown: break;
    }
    return std::to_string(id.bytes) + " bytes: " + id.unknownWhy;
}

std::string WrongKind(const std::string& name, const Identified& id, const std::string& wanted) {
    if (id.kind == Kind::Empty) return name + ": empty file";
    if (id.kind == Kind::Unknown) return name + ": " + KindPhrase(id);
    return name + ": " + KindPhrase(id) + ", not " + wanted;
}

}  // namespace tvr
