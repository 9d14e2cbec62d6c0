// tvr's subcommands.
#include "tools/tvr/commands.h"

#include <algorithm>
#include <cctype>
#include <iomanip>

#include "tools/tvr/images.h"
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
    if (!fs::exists(p, ec)) {
        err = p.string() + ": no such file";
        return false;
    }
    return true;
}

}  // namespace

fs::path DefaultStub() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "TVR_EXE.EXE";
    return (self.parent_path() / ".." / "dos" / "TVR_EXE.EXE").lexically_normal();
}

bool ScreenFromInput(const fs::path& in, const ImportOptions& o, Screen& out, std::string& err) {
    std::vector<uint8_t> bytes;
    if (!ReadFile(in, bytes, err)) return false;
    bool named = Lower(in.extension().string()) == ".scr";
    if (named && bytes.size() != ScreenBytes) {
        err = in.string() + ": " + std::to_string(bytes.size()) + " bytes; a screen file is exactly 64775 bytes";
        return false;
    }
    if (named || (bytes.size() == ScreenBytes && !LooksLikePicture(bytes))) {
        out = ScreenFromBytes(bytes.data());
        return true;
    }
    Picture pic;
    if (!DecodePicture(bytes, pic, err)) {
        err = in.string() + ": " + err;
        return false;
    }
    ImportReport report;
    if (!ImportPicture(pic, o, out, report, err)) {
        err = in.string() + ": " + err;
        return false;
    }
    return true;
}

bool ImportCommand(const fs::path& picture, const fs::path& out, const ImportOptions& o, std::ostream& log,
                   std::string& err) {
    if (!Exists(picture, err) || !Distinct(out, {picture}, err)) return false;
    Picture pic;
    if (!LoadPicture(picture, pic, err)) return false;
    Screen s;
    ImportReport report;
    if (!ImportPicture(pic, o, s, report, err)) {
        err = picture.string() + ": " + err;
        return false;
    }
    if (!WriteFileSafely(out, ScreenFileBytes(s), err)) return false;
    log << out.string() << ": " << pic.width << " x " << pic.height << " -> 320 x 200";
    if (report.resized)
        log << " (picture at " << report.left << "," << report.top << ", " << report.width << " x "
            << report.height << ")";
    log << ", " << report.colours << " colours" << (report.kept ? ", colour numbers kept" : "") << "\n";
    return true;
}

bool ExportCommand(const fs::path& in, const fs::path& out, int scale, std::string& err) {
    if (!Exists(in, err) || !Distinct(out, {in}, err)) return false;
    Loaded l;
    if (!LoadScreenOrIntro(in, l, err)) return false;
    return WriteIndexedPng(out, ScreenImage(l.screen, scale), Palette8(l.screen.palette.data()), scale == 0, err);
}

bool InfoCommand(const fs::path& in, std::optional<int> delayMs, std::ostream& out, std::string& err) {
    if (!Exists(in, err)) return false;
    Loaded l;
    if (!LoadScreenOrIntro(in, l, err)) return false;
    int delay = delayMs ? *delayMs : (l.intro ? l.options.delay : 1);
    out << FormatInfo(in.string(), l, Inspect(l.screen), delay);
    return true;
}

bool IntroCommand(const fs::path& in, const fs::path& out, const IntroOptions& options, const fs::path& stub,
                  const ImportOptions& importOptions, std::string& err) {
    if (!Exists(in, err)) return false;
    if (!Exists(stub, err)) {
        err = "player stub " + err + " (give one with --stub)";
        return false;
    }
    if (!Distinct(out, {in, stub}, err)) return false;
    if (options.delay < 1) {
        err = "the delay must be 1 to 255 ms";
        return false;
    }
    std::vector<uint8_t> stubBytes;
    if (!ReadFile(stub, stubBytes, err)) return false;
    if (stubBytes.size() != StubBytes) {
        err = stub.string() + ": " + std::to_string(stubBytes.size()) +
              " bytes; the player stub TVR_EXE.EXE is exactly 5712 bytes";
        return false;
    }
    Screen s;
    if (!ScreenFromInput(in, importOptions, s, err)) return false;
    return WriteFileSafely(out, IntroFileBytes(stubBytes, s, options), err);
}

bool PreviewCommand(const fs::path& intro, const fs::path& out, const std::optional<fs::path>& wav,
                    const PreviewOptions& o, int sampleRate, std::ostream& log, std::string& err) {
    if (!Exists(intro, err) || !Distinct(out, {intro}, err)) return false;
    if (wav && (!Distinct(*wav, {intro, out}, err))) return false;
    std::string ext = Lower(out.extension().string());
    bool gif = ext == ".gif";
    if (!gif && ext != ".png" && ext != ".apng") {
        err = out.string() + ": the preview is written as .png (animated PNG) or .gif";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ReadFile(intro, bytes, err)) return false;
    Recording r;
    if (!RecordIntro(bytes, o, r, err)) {
        err = intro.string() + ": " + err;
        return false;
    }
    // Both outputs are made under temporary names first, so a failure leaves
    // neither changed.
    fs::path picTmp = TempBeside(out), wavTmp = wav ? TempBeside(*wav) : fs::path();
    picTmp += ".part";
    wavTmp += ".part";
    std::error_code ec;
    if (!(gif ? WriteGif(picTmp, r.show, err) : WriteApng(picTmp, r.show, err))) {
        err = out.string() + ": " + err.substr(err.find(": ") == std::string::npos ? 0 : err.find(": ") + 2);
        return false;
    }
    if (wav && !WriteWav(wavTmp, r, sampleRate, err)) {
        fs::remove(picTmp, ec);
        err = wav->string() + ": " + err.substr(err.find(": ") == std::string::npos ? 0 : err.find(": ") + 2);
        return false;
    }
    if (wav && !CommitTemp(wavTmp, *wav, err)) {
        fs::remove(picTmp, ec);
        return false;
    }
    if (!CommitTemp(picTmp, out, err)) return false;
    log << out.string() << ": " << (gif ? GifFrames(r.show).size() : r.show.frames.size()) << " frames, "
        << std::fixed << std::setprecision(3) << r.totalUs / 1e6 << " s (key at " << r.keyAtUs / 1e6 << " s)";
    if (wav) log << "; " << wav->string() << ": " << sampleRate << " Hz";
    log << "\n";
    return true;
}

}  // namespace tvr
