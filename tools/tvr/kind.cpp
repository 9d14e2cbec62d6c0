// SPDX-License-Identifier: GPL-3.0-or-later
// Telling tvr's kinds of file apart by their content.
#include "tools/tvr/kind.h"

#include <stb_image.h>

#include <algorithm>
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

bool StartsWith(const std::vector<uint8_t>& b, size_t at, const char* m, size_t n) {
    return b.size() >= at + n && std::memcmp(b.data() + at, m, n) == 0;
}

// A kind of file that people take for a picture, which tvr does not read,
// named by its signature; "" when none is recognised.
std::string ForeignFormat(const std::vector<uint8_t>& b) {
    auto at = [&](size_t i, const char* m, size_t n) { return StartsWith(b, i, m, n); };
    if (at(4, "ftyp", 4)) {
        for (const char* brand : {"avif", "avis"})
            if (at(8, brand, 4)) return "AVIF";
        for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1"})
            if (at(8, brand, 4)) return "HEIF";
        return "";
    }
    if (at(0, "\0\0\0\x0cjP  \r\n\x87\n", 12) || at(0, "\xff\x4f\xff\x51", 4)) return "JPEG 2000";
    if (at(0, "\0\0\0\x0cJXL \r\n\x87\n", 12) || at(0, "\xff\x0a", 2)) return "JPEG XL";
    if (at(0, "%PDF", 4)) return "PDF";
    if (at(0, "8BPB", 4)) return "Photoshop (PSB)";
    if (at(0, "gimp xcf", 8)) return "GIMP (XCF)";
    if (at(0, "qoif", 4)) return "QOI";
    if (at(0, "\x76\x2f\x31\x01", 4)) return "OpenEXR";
    if (at(0, "DDS ", 4)) return "DDS";
    if (at(0, "FORM", 4) && (at(8, "ILBM", 4) || at(8, "PBM ", 4))) return "IFF ILBM";
    if (at(0, "\0\0\1\0", 4) && b.size() >= 6 && (b[4] | b[5]) != 0) return "Windows icon (ICO)";
    if (b.size() >= 128 && b[0] == 0x0A && b[1] <= 5 && b[2] == 1 && (b[3] == 1 || b[3] == 2 || b[3] == 4 || b[3] == 8))
        return "PCX";
    // SVG: XML text whose first element is <svg.
    std::string head(b.begin(), b.begin() + (long)std::min<size_t>(b.size(), 1024));
    if (head.rfind("<svg", 0) == 0 || ((head.rfind("<?xml", 0) == 0 || head.rfind("\xef\xbb\xbf<?xml", 0) == 0) &&
                                        head.find("<svg") != std::string::npos))
        return "SVG";
    return "";
}

}  // namespace

const char* const ReadFormats = "PNG, JPEG, BMP, GIF, TGA, TIFF or WebP";

std::string PictureSignature(const std::vector<uint8_t>& b) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() >= 8 && std::memcmp(b.data(), png, 8) == 0) return "PNG";
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "JPEG";
    if (b.size() >= 6 && (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0))
        return "GIF";
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return "BMP";
    if (StartsWith(b, 0, "II*\0", 4) || StartsWith(b, 0, "MM\0*", 4) || StartsWith(b, 0, "II+\0", 4) ||
        StartsWith(b, 0, "MM\0+", 4))
        return "TIFF";
    if (StartsWith(b, 0, "RIFF", 4) && StartsWith(b, 8, "WEBP", 4)) return "WebP";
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
    id.foreign = ForeignFormat(b);
    if (!id.foreign.empty()) {
        bool an = std::string("AEIO").find(id.foreign[0]) != std::string::npos || id.foreign == "SVG";
        id.unknownWhy = (an ? "an " : "a ") + id.foreign + " file, which tvr does not read (it reads " + ReadFormats + " pictures)";
        return id;
    }
    id.unknownWhy = std::string("not a picture (") + ReadFormats + "), a screen file (exactly " +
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
    case Kind::Unknown:
        if (!id.foreign.empty()) return id.unknownWhy;
        break;
    }
    return std::to_string(id.bytes) + " bytes: " + id.unknownWhy;
}

std::string WrongKind(const std::string& name, const Identified& id, const std::string& wanted) {
    if (id.kind == Kind::Empty) return name + ": empty file";
    if (id.kind == Kind::Unknown) return name + ": " + KindPhrase(id);
    return name + ": " + KindPhrase(id) + ", not " + wanted;
}

}  // namespace tvr
