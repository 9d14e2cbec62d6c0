// SPDX-License-Identifier: GPL-3.0-or-later
// tvr's subcommands.
#include "tools/tvr/commands.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "tools/tvr/images.h"
#include "tools/tvr/kind.h"
#include "tools/tvr/pack.h"
#include "tools/tvr/picture.h"
#include "tools/tvr/report.h"

namespace tvr {
namespace {

// Refuses an output that is one of the inputs.
bool Distinct(const fs::path& out, std::initializer_list<fs::path> inputs, std::string& err) {
    for (const fs::path& in : inputs)
        if (SameFile(out, in)) {
            err = out.string() + ": is also an input (" + in.string() + "); choose another output name";
            return false;
        }
    return true;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return s;
}

bool Exists(const fs::path& p, std::string& err) {
    std::error_code ec;
    if (!IsStdio(p) && !fs::exists(p, ec)) {
        err = p.string() + ": no such file";
        return false;
    }
    return true;
}

bool IsFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

#ifndef TVR_STUB_INSTALL_DIR
#define TVR_STUB_INSTALL_DIR "share/tavrolin/dos"
#endif
#ifndef TVR_INSTALL_PREFIX
#define TVR_INSTALL_PREFIX "/usr/local"
#endif
const char* const StubInstallDir = TVR_STUB_INSTALL_DIR;

namespace {

// The build tree tvr runs from, if it does: BUILD/tools/tvr, where
// BUILD/CMakeCache.txt is this project's cache for that very folder.  Any
// other folder beside tvr's is not taken for one.
std::optional<fs::path> BuildTree(const fs::path& self) {
    std::error_code ec;
    fs::path tools = self.parent_path();
    if (tools.filename() != "tools") return std::nullopt;
    fs::path build = fs::canonical(tools.parent_path(), ec);
    if (ec) return std::nullopt;
    std::ifstream cache(build / "CMakeCache.txt");
    for (std::string line; std::getline(cache, line);)
        if (line == "tavrolin_BINARY_DIR:STATIC=" + build.string()) return build;
    return std::nullopt;
}

}  // namespace

std::vector<fs::path> StubPlaces() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    std::vector<fs::path> places;
    if (!ec) {
        if (std::optional<fs::path> build = BuildTree(self)) places.push_back(*build / "dos");
        // An installation: PREFIX/bin/tvr beside PREFIX/share/tavrolin/dos.
        if (self.parent_path().filename() == "bin")
            places.push_back((self.parent_path().parent_path() / StubInstallDir).lexically_normal());
    }
    places.push_back((fs::path(TVR_INSTALL_PREFIX) / StubInstallDir).lexically_normal());
    return places;
}

fs::path DefaultStub() {
    std::vector<fs::path> places = StubPlaces();
    for (const fs::path& p : places)
        if (IsFile(p / "TVR_EXE.EXE")) return p / "TVR_EXE.EXE";
    return places.front() / "TVR_EXE.EXE";
}

fs::path DefaultPackedStub() { return DefaultStub().parent_path() / "TVR_PAK.EXE"; }

namespace {

// How a picture came in: "W x H -> 320 x 200 (...), N colours ...".
std::string ImportSummary(const Picture& pic, const ImportReport& report) {
    std::ostringstream log;
    log << pic.width << " x " << pic.height << " -> 320 x 200";
    if (report.resized)
        log << " (picture at " << report.left << "," << report.top << ", " << report.width << " x "
            << report.height << ")";
    log << ", " << report.colours << (report.colours == 1 ? " colour" : " colours");
    if (report.entries != report.colours) log << " in " << report.entries << " palette entries";
    // Kept: an indexed picture's own numbers; exact: a picture's few colours
    // numbered in order, none merged by quantizing.
    if (report.kept) log << ", colour numbers kept";
    if (report.exact) log << ", each colour its own palette entry";
    if (report.remapped) log << ", mapped onto the given palette";
    if (report.tailKept) log << ", the bytes after the pixels as exported";
    if (pic.orientation != 1) log << ", turned by its EXIF orientation " << pic.orientation;
    if (pic.frames > 1) log << ", the first of its " << pic.frames << (pic.pages ? " pages" : " frames");
    return log.str();
}

// A picture's bytes decoded and imported, each stage told to log.  kindOfUnknown:
// a file that is no picture is refused with what was wanted (a screen file or
// a picture), not with the decoder's words.
bool ImportBytes(const fs::path& in, const std::vector<uint8_t>& bytes, const Identified& id, const ImportOptions& o,
                 Screen& out, std::string& err, std::string* summary, Log* log, bool kindOfUnknown) {
    Picture pic;
    if (!DecodePicture(bytes, pic, err, o.background)) {
        // Neither by signature nor by a header stb_image takes: say what was wanted.
        err = InName(in) + ": " + (kindOfUnknown && id.kind == Kind::Unknown ? KindPhrase(id) : err);
        return false;
    }
    if (log)
        log->Stage("decoded " + std::string(id.format.empty() ? "the picture" : id.format) + ", " +
                   std::to_string(pic.width) + " x " + std::to_string(pic.height));
    ImportReport report;
    if (!ImportPicture(pic, o, out, report, err)) {
        err = InName(in) + ": " + err;
        return false;
    }
    if (log) log->Stage("fitted and reduced to " + std::to_string(report.colours) + " colours");
    if (summary) *summary = ImportSummary(pic, report);
    return true;
}

}  // namespace

bool LoadRemapPalette(const fs::path& from, ImportOptions& o, std::string& err) {
    if (!Exists(from, err)) return false;
    Loaded l;
    if (LoadScreenOrIntro(from, l, err)) {
        std::memcpy(o.remapPalette.data(), l.screen.palette.data(), PaletteBytes);
        o.remapEntries = 256;
        o.remap = true;
        return true;
    }
    if (l.what.kind != Kind::Picture) {
        if (l.bytes.empty() && l.what.kind != Kind::Empty) return false;  // not read at all
        err = WrongKind(InName(from), l.what, "a screen file, an intro program or an indexed picture");
        return false;
    }
    Picture pic;
    err.clear();
    if (!DecodePicture(l.bytes, pic, err)) {
        err = InName(from) + ": " + err;
        return false;
    }
    if (!pic.indexed) {
        err = InName(from) + ": a " + l.what.format +
              " picture without a palette; --remap takes the palette of a screen file, an intro program or an "
              "indexed PNG or GIF";
        return false;
    }
    o.remapPalette.fill(0);
    for (size_t i = 0; i < pic.palette.size() && i < 256; ++i) {
        for (int k = 0; k < 3; ++k) o.remapPalette[i * 3 + k] = Reduce8(pic.palette[i][k]);
        const uint8_t* stored = &pic.storedPalette[i * 3];
        if (pic.hasStoredPalette && Expand6(stored[0]) == pic.palette[i][0] && Expand6(stored[1]) == pic.palette[i][1] &&
            Expand6(stored[2]) == pic.palette[i][2])
            std::memcpy(&o.remapPalette[i * 3], stored, 3);
    }
    o.remapEntries = (int)std::min<size_t>(pic.palette.size(), 256);
    o.remap = true;
    return true;
}

bool ScreenFromInput(const fs::path& in, const ImportOptions& o, Screen& out, std::string& err, std::string* summary,
                     Log* log) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(in, bytes, err)) return false;
    if (log) log->Stage("read " + InName(in) + ", " + std::to_string(bytes.size()) + " bytes");
    Identified id = Identify(bytes);
    if (id.kind == Kind::Screen) {
        out = ScreenFromBytes(bytes.data());
        return true;
    }
    if (id.kind != Kind::Picture && id.kind != Kind::Unknown) {
        err = WrongKind(InName(in), id, "a screen file or a picture");
        return false;
    }
    return ImportBytes(in, bytes, id, o, out, err, summary, log, true);
}

bool ImportCommand(const fs::path& picture, const fs::path& out, const ImportOptions& o, Log log,
                   std::string& err) {
    if (!Exists(picture, err) || !Distinct(out, {picture}, err) || !CheckOutput(out, err)) return false;
    log.Subject(OutName(out));
    std::vector<uint8_t> bytes;
    if (!ReadFile(picture, bytes, err)) return false;
    log.Stage("read " + InName(picture) + ", " + std::to_string(bytes.size()) + " bytes");
    Identified id = Identify(bytes);
    if (id.kind == Kind::Empty || id.kind == Kind::Screen || id.kind == Kind::Intro || !id.foreign.empty()) {
        err = WrongKind(InName(picture), id, "a picture") +
              (id.kind == Kind::Empty || id.kind == Kind::Unknown ? "" : " ('tvr export' makes a PNG of its picture)");
        return false;
    }
    Screen s;
    std::string summary;
    if (!ImportBytes(picture, bytes, id, o, s, err, &summary, &log, false)) return false;
    if (!WriteFileSafely(out, ScreenFileBytes(s), err)) return false;
    log.Stage("written, " + std::to_string(ScreenBytes) + " bytes");
    log.Report(summary);
    return true;
}

bool ExportCommand(const fs::path& in, const fs::path& out, const ExportOptions& o, Log log, std::string& err) {
    if (!Exists(in, err) || !Distinct(out, {in}, err) || !CheckOutput(out, err)) return false;
    log.Subject(OutName(out));
    Loaded l;
    if (!LoadScreenOrIntro(in, l, err)) return false;
    log.Stage("read " + InName(in) + ", " + (l.intro ? "an intro program" : "a screen file"));
    // What the PNG cannot hold, for tvr import: the bytes after the pixels,
    // and the palette as stored where values are above 63.
    bool above63 = std::any_of(l.screen.palette.begin(), l.screen.palette.end(), [](uint8_t v) { return v > 63; });
    std::vector<uint8_t> kept(TailBytes + (above63 ? StoredPaletteBytes : 0));
    std::memcpy(kept.data(), l.screen.pixels.data() + VisibleBytes, TailBytes);
    if (above63) std::memcpy(kept.data() + TailBytes, l.screen.palette.data(), StoredPaletteBytes);
    IndexedImage image = ScreenImage(l.screen, o.scale, o.evenRows);
    if (!WriteIndexedPng(out, image, Palette8(l.screen.palette.data()), o.scale == 0, err, o.scale == 0 ? &kept : nullptr))
        return false;
    log.Stage("written");
    int colours = Inspect(l.screen).colours;
    log.Report(std::to_string(image.width) + " x " + std::to_string(image.height) + " indexed PNG" +
               (o.scale == 0 ? " (5:6 pixel aspect)" : " (square pixels)") + ", " + std::to_string(colours) +
               (colours == 1 ? " colour" : " colours"));
    return true;
}

bool InfoCommand(const fs::path& in, const InfoOptions& options, std::ostream& out, std::string& err) {
    const std::optional<int>& delayMs = options.delayMs;
    const std::optional<fs::path>& stub = options.stub;
    const std::optional<fs::path>& packedStub = options.packedStub;
    if (!Exists(in, err)) return false;
    Loaded l;
    if (!LoadScreenOrIntro(in, l, err)) {
        if (l.what.kind != Kind::Picture) return false;
        // A picture: say what it is and how it would come in.
        Picture pic;
        err.clear();
        if (!DecodePicture(l.bytes, pic, err)) {
            err = InName(in) + ": " + err;
            return false;
        }
        out << InName(in) << ": " << l.what.format << " picture, " << pic.width << " x " << pic.height << " pixels"
            << (pic.indexed ? ", indexed (" + std::to_string(pic.palette.size()) + " palette entries)" : "")
            << (pic.orientation != 1 ? ", EXIF orientation " + std::to_string(pic.orientation) : "")
            << (pic.frames > 1 ? (pic.pages ? ", " + std::to_string(pic.frames) + " pages" : ", animated: " + std::to_string(pic.frames) + " frames") + ", of which tvr takes the first" : "")
            << "\n";
        if (pic.hasTail && pic.indexed && pic.width == Width && pic.height == Height)
            out << "a screen file as tvr export writes it: 'tvr import' gives the screen file back\n";
        else
            out << "not yet a screen file: 'tvr import' makes one of it\n";
        return true;
    }
    int delay = delayMs ? *delayMs : (l.intro ? l.options.delay : 1);
    if (l.what.packed) {
        // Its program part beside the packed player stub, when one is given.
        Screen s;
        IntroOptions o;
        PackedLayout layout;
        if (!LoadPackedIntro(l.bytes, s, o, layout, err)) return false;
        std::vector<uint8_t> stubBytes;
        if (packedStub) {
            if (!Exists(*packedStub, err)) {
                err = "packed player stub " + err;
                return false;
            }
            if (!ReadFile(*packedStub, stubBytes, err)) return false;
            size_t differ = 0;
            for (size_t i = 0; i < stubBytes.size() && i < layout.stubBytes; ++i) differ += l.bytes[i] != stubBytes[i];
            if (stubBytes.size() != layout.stubBytes)
                l.what.notes.push_back("its program part is " + std::to_string(layout.stubBytes) + " bytes, not the " +
                                       std::to_string(stubBytes.size()) + " of the packed player stub " +
                                       packedStub->string());
            else if (differ == 0)
                l.player = "the packed player stub " + packedStub->string() + ", byte for byte";
            else
                l.what.notes.push_back("its program part differs from the packed player stub " + packedStub->string() +
                                       " in " + std::to_string(differ) + " of its " + std::to_string(layout.stubBytes) +
                                       " bytes");
        }
        return PackedInfo(InName(in), l, delay, out, err);
    }
    // An intro's program part beside the player stub, when one is given: the
    // same bytes, or how many differ.
    std::vector<uint8_t> stubBytes;
    if (l.intro && stub) {
        if (!Exists(*stub, err)) {
            err = "player stub " + err;
            return false;
        }
        if (!ReadFile(*stub, stubBytes, err)) return false;
        if (stubBytes.size() != StubBytes) {
            err = stub->string() + ": " + std::to_string(stubBytes.size()) +
                  " bytes; the player stub TVR_EXE.EXE is exactly 5712 bytes";
            return false;
        }
    }
    if (l.intro && stub && l.what.programBytes == StubBytes) {
        size_t differ = 0;
        for (size_t i = 0; i < StubBytes; ++i) differ += l.bytes[i] != stubBytes[i];
        if (differ == 0)
            l.player = "the player stub " + stub->string() + ", byte for byte";
        else
            l.what.notes.push_back("its program part differs from the player stub " + stub->string() + " in " +
                                   std::to_string(differ) + " of its " + std::to_string(StubBytes) + " bytes");
    }
    out << FormatInfo(InName(in), l, Inspect(l.screen), delay);
    return true;
}

bool PackedInfo(const std::string& name, const Loaded& l, int delayMs, std::ostream& out, std::string& err) {
    Screen s;
    IntroOptions o;
    PackedLayout layout;
    if (!LoadPackedIntro(l.bytes, s, o, layout, err)) return false;
    std::string report = FormatInfo(name, l, Inspect(l.screen), delayMs);
    std::string first = report.substr(0, report.find('\n') + 1);
    size_t raw = StubBytes + TrailerBytes;
    out << name << ": packed intro program, " << l.bytes.size() << " bytes (" << std::fixed << std::setprecision(1)
        << 100.0 * (double)l.bytes.size() / (double)raw << " % of the " << raw << " of an unpacked one)\n";
    out << "packed: stub " << layout.stubBytes << " bytes, palette " << layout.paletteBytes << " bytes, pixels "
        << layout.pixelBytes << " bytes, footer " << PackedFooterBytes << " bytes\n";
    out << (layout.crc ? "format: TVP2, the streams and the footer checked by a CRC-32\n"
                       : "format: TVP1, the older one, the streams checked by a 32-bit sum\n");
    out << report.substr(first.size());
    return true;
}

namespace {

// An intro written and reported: its size and, made from a picture, how the
// picture came in.
bool WriteIntro(const fs::path& out, const std::vector<uint8_t>& bytes, bool packed, const std::string& summary,
                Log& log, std::string& err) {
    if (!WriteFileSafely(out, bytes, err)) return false;
    log.Stage("written");
    log.Report(std::string(packed ? "packed intro program, " : "intro program, ") + std::to_string(bytes.size()) +
               " bytes" + (summary.empty() ? "" : "; the picture " + summary));
    return true;
}

}  // namespace

bool IntroCommand(const fs::path& in, const fs::path& out, const IntroCommandOptions& o, Log log, std::string& err) {
    const IntroOptions& options = o.intro;
    const fs::path& stub = o.stub;
    const ImportOptions& importOptions = o.import;
    const bool pack = o.pack;
    if (!Exists(in, err)) return false;
    log.Subject(OutName(out));
    if (!Exists(stub, err)) {
        err = "player stub " + err + " (give one with --stub)";
        return false;
    }
    if (!Distinct(out, {in, stub}, err) || !CheckOutput(out, err)) return false;
    if (options.delay < 1) {
        err = "the delay must be 1 to 255 ms";
        return false;
    }
    std::vector<uint8_t> stubBytes;
    if (!ReadFile(stub, stubBytes, err)) return false;
    if (pack) {
        if (stubBytes.size() < 32 || stubBytes.size() > PackedStubMaxBytes || stubBytes[0] != 'M' || stubBytes[1] != 'Z') {
            err = stub.string() + ": " + std::to_string(stubBytes.size()) +
                  " bytes; the packed player stub TVR_PAK.EXE is an MZ program of at most " +
                  std::to_string(PackedStubMaxBytes) + " bytes";
            return false;
        }
        Screen s;
        std::string summary;
        if (!ScreenFromInput(in, importOptions, s, err, &summary, &log)) return false;
        std::vector<uint8_t> bytes = PackedIntroBytes(stubBytes, s, options);
        // Read back with the decoder the player's is held to: the CRC then
        // vouches for the picture, not only for the streams.
        Screen back;
        IntroOptions backOptions;
        PackedLayout layout;
        std::string why;
        if (!LoadPackedIntro(bytes, back, backOptions, layout, why) || back.palette != s.palette ||
            back.pixels != s.pixels) {
            err = "packing went wrong: the streams do not unpack to the picture (" + why + "); nothing written";
            return false;
        }
        log.Stage("packed, " + std::to_string(bytes.size()) + " bytes");
        return WriteIntro(out, bytes, true, summary, log, err);
    }
    if (stubBytes.size() != StubBytes) {
        err = stub.string() + ": " + std::to_string(stubBytes.size()) +
              " bytes; the player stub TVR_EXE.EXE is exactly 5712 bytes";
        return false;
    }
    if (stubBytes[0] != 'M' || stubBytes[1] != 'Z') {
        err = stub.string() + ": not a DOS program (no MZ header); the player stub is TVR_EXE.EXE";
        return false;
    }
    Screen s;
    std::string summary;
    if (!ScreenFromInput(in, importOptions, s, err, &summary, &log)) return false;
    return WriteIntro(out, IntroFileBytes(stubBytes, s, options), false, summary, log, err);
}

bool PreviewCommand(const fs::path& intro, const fs::path& out, const PreviewCommandOptions& options, Log log,
                    std::string& err) {
    const std::optional<fs::path>& wav = options.wav;
    const PreviewOptions& o = options.show;
    const int sampleRate = options.sampleRate;
    const std::string& formatName = options.format;
    bool show = !out.empty();
    if (!show && !wav) {
        err = "no output named: give the show, --wav FILE, or both";
        return false;
    }
    if (!Exists(intro, err) || (show && !Distinct(out, {intro}, err))) return false;
    if (wav && !Distinct(*wav, {intro}, err)) return false;
    if ((show && !CheckOutput(out, err)) || (wav && !CheckOutput(*wav, err))) return false;
    if (show && wav && (SameFile(*wav, out) || (IsStdio(*wav) && IsStdio(out)))) {
        err = OutName(out) + ": given both for the show and for the sound (--wav); give each its own name";
        return false;
    }
    log.Subject(show ? OutName(out) : OutName(*wav));
    std::string ext = Lower(out.extension().string());
    std::string format = !formatName.empty() ? Lower(formatName) : IsStdio(out) ? "png" : ext == ".gif" ? "gif" : ext == ".png" || ext == ".apng" ? "png" : "";
    if (show && format != "gif" && format != "png") {
        err = OutName(out) + ": the preview is written as .png (animated PNG) or .gif (or say which with --format)";
        return false;
    }
    bool gif = format == "gif";
    std::vector<uint8_t> bytes;
    if (!ReadFile(intro, bytes, err)) return false;
    log.Stage("read " + InName(intro) + ", " + std::to_string(bytes.size()) + " bytes");
    Identified id = Identify(bytes);
    if (id.kind != Kind::Intro) {
        err = WrongKind(InName(intro), id, "an intro program") +
              (id.kind == Kind::Screen || id.kind == Kind::Picture ? " ('tvr intro' makes one of it)" : "");
        return false;
    }
    Recording r;
    if (!RecordIntro(bytes, o, r, err)) {
        err = InName(intro) + ": " + err;
        return false;
    }
    log.Stage("played on the simulated PC, " + std::to_string(r.show.frames.size()) + " palette loads");
    // Both outputs are made in memory first and written together, so a
    // failure leaves neither changed.
    std::vector<uint8_t> showBytes, wavBytes;
    if (show && !(gif ? EncodeGif(r.show, showBytes, err) : EncodeApng(r.show, showBytes, err))) {
        err = OutName(out) + ": " + err;
        return false;
    }
    if (show) log.Stage(std::string("encoded the ") + (gif ? "GIF" : "animated PNG"));
    if (wav && !EncodeWav(r, sampleRate, wavBytes, err)) {
        err = OutName(*wav) + ": " + err;
        return false;
    }
    if (wav) log.Stage("made the sound");
    std::vector<std::pair<fs::path, const std::vector<uint8_t>*>> files;
    if (wav) files.push_back({*wav, &wavBytes});
    if (show) files.push_back({out, &showBytes});
    if (!WriteFilesSafely(files, err)) return false;
    log.Stage("written");
    std::ostringstream line;
    line << std::fixed << std::setprecision(3);
    if (show) {
        size_t frames = gif ? GifFrames(r.show).size() : r.show.frames.size();
        line << frames << (frames == 1 ? " frame, " : " frames, ") << r.totalUs / 1e6 << " s (key at "
             << r.keyAtUs / 1e6 << " s)";
        if (wav) line << "; " << OutName(*wav) << ": ";
    } else {
        line << r.totalUs / 1e6 << " s of sound (key at " << r.keyAtUs / 1e6 << " s), ";
    }
    if (wav) line << sampleRate << " Hz";
    log.Report(line.str());
    return true;
}

}  // namespace tvr
