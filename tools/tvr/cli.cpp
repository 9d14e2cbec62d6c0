// SPDX-License-Identifier: GPL-3.0-or-later
// tvr's commands and options, and the run of one command line.
#include "tools/tvr/cli.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <new>
#include <optional>
#include <sstream>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/version.h"
#include "tools/tvr/batch.h"
#include "tools/tvr/commands.h"
#include "tools/tvr/log.h"

#ifndef TVR_INSTALL_PREFIX
#define TVR_INSTALL_PREFIX "/usr/local"
#endif

namespace tvr {

const char* const Version = TVR_VERSION;

bool ParseColour(const std::string& text, Rgb& out) {
    std::string t;
    for (char c : text) t += (char)std::tolower((unsigned char)c);
    if (t == "black") return out = {0, 0, 0}, true;
    if (t == "white") return out = {255, 255, 255}, true;
    std::string hex = !t.empty() && t[0] == '#' ? t.substr(1) : t;
    if (hex.size() == 6 && hex.find_first_not_of("0123456789abcdef") == std::string::npos) {
        for (int k = 0; k < 3; ++k) out[k] = (uint8_t)std::stoi(hex.substr(k * 2, 2), nullptr, 16);
        return true;
    }
    int v[3];
    char end = 0;
    if (std::sscanf(t.c_str(), "%d,%d,%d%c", &v[0], &v[1], &v[2], &end) == 3) {
        for (int k = 0; k < 3; ++k) {
            if (v[k] < 0 || v[k] > 255) return false;
            out[k] = (uint8_t)v[k];
        }
        return true;
    }
    return false;
}

namespace {

// Usage errors found after parsing, reported like CLI11's own.
struct UsageError {
    std::string command, message;
};

// The output named either after the input or with -o, not both.
std::optional<UsageError> Output(const std::string& command, const std::string& positional, const std::string& dashO,
                                 std::string& out) {
    if (!positional.empty() && !dashO.empty() && positional != dashO)
        return UsageError{command, "the output is named twice (" + positional + " and -o " + dashO + "); give it once"};
    out = dashO.empty() ? positional : dashO;
    if (out.empty()) return UsageError{command, "no output named: give it after the input or with -o"};
    return std::nullopt;
}

// The value an option of type T takes from its text.
template <class T>
std::string OptionText(const T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        return v;
    } else {
        return std::to_string((int)v);
    }
}

// One of a few words, in any case, turned into the option's value; anything
// else is refused with the words that are taken.
template <class T>
CLI::Validator Choice(std::vector<std::pair<std::string, T>> words) {
    std::string names;
    for (size_t i = 0; i < words.size(); ++i)
        names += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i].first;
    return CLI::Validator(
        [words, names](std::string& s) {
            std::string lower;
            for (char c : s) lower += (char)std::tolower((unsigned char)c);
            for (const auto& [word, value] : words) {
                if (lower == word) {
                    s = OptionText(value);
                    return std::string();
                }
            }
            return "not " + names + ": " + s;
        },
        "");
}

// A whole number in decimal digits from lo to hi; `what` names it in the
// message ("a scale", "a delay in ms").
CLI::Validator Whole(long lo, long hi, const std::string& what) {
    return CLI::Validator(
        [lo, hi, what](std::string& s) {
            bool digits = !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
            long v = digits ? std::stol(s) : -1;
            if (digits && v >= lo && v <= hi) return std::string();
            return "not " + what + " from " + std::to_string(lo) + " to " + std::to_string(hi) + ": " + s;
        },
        "");
}

// A number of seconds in decimal from 0 to most (a fraction taken; no hex, no
// exponent, no NaN, which a range check cannot catch: it compares false both
// ways).
CLI::Validator Seconds(double most) {
    return CLI::Validator(
        [most](std::string& s) {
            bool plain = !s.empty() && s.find_first_not_of("0123456789.") == std::string::npos &&
                         std::count(s.begin(), s.end(), '.') <= 1 && s != ".";
            double v = plain ? std::strtod(s.c_str(), nullptr) : -1;
            if (plain && std::isfinite(v) && v <= most) return std::string();
            char range[64];
            std::snprintf(range, sizeof range, "from 0 to %g", most);
            return "not a number of seconds " + std::string(range) + ": " + s;
        },
        "");
}

// A decimal number from lo to hi, signed where lo is below 0 (no hex, no
// exponent, no NaN); `what` names it in the message.
CLI::Validator Decimal(double lo, double hi, const std::string& what) {
    return CLI::Validator(
        [lo, hi, what](std::string& s) {
            std::string digits = !s.empty() && (s[0] == '-' || s[0] == '+') && lo < 0 ? s.substr(1) : s;
            bool plain = !digits.empty() && digits.find_first_not_of("0123456789.") == std::string::npos &&
                         std::count(digits.begin(), digits.end(), '.') <= 1 && digits != ".";
            double v = plain ? std::strtod(s.c_str(), nullptr) : 0;
            if (plain && std::isfinite(v) && v >= lo && v <= hi) return std::string();
            char range[64];
            std::snprintf(range, sizeof range, "from %g to %g", lo, hi);
            return "not " + what + " " + range + ": " + s;
        },
        "");
}

// X,Y: two fractions from 0 to 1.
bool ParseCropAt(const std::string& s, double& x, double& y) {
    size_t comma = s.find(',');
    if (comma == std::string::npos) return false;
    auto fraction = [](const std::string& t, double& v) {
        bool plain = !t.empty() && t.find_first_not_of("0123456789.") == std::string::npos &&
                     std::count(t.begin(), t.end(), '.') <= 1 && t != ".";
        v = plain ? std::strtod(t.c_str(), nullptr) : -1;
        return plain && v >= 0 && v <= 1;
    };
    return fraction(s.substr(0, comma), x) && fraction(s.substr(comma + 1), y);
}

// The options a command takes by one of its names ("-o", "--fit"): its own
// and those of tvr itself, which every command takes too.
const CLI::Option* FindOption(const CLI::App& app, const CLI::App* command, const std::string& name) {
    for (const CLI::App* a : {command, &app}) {
        if (!a) continue;
        for (const CLI::Option* o : a->get_options()) {
            if (o->get_positional()) continue;
            for (const std::string& s : o->get_snames())
                if (name == "-" + s) return o;
            for (const std::string& l : o->get_lnames())
                if (name == "--" + l) return o;
        }
    }
    return nullptr;
}

bool TakesValue(const CLI::Option* o) { return o->get_items_expected_max() != 0; }

// What may stand as the value of an option or as a name: "-" (standard input
// or output) and negative numbers, which the option's own check then judges.
bool IsWordNotOption(const std::string& w) {
    if (w.size() < 2 || w[0] != '-') return true;
    return w.find_first_not_of("0123456789.", 1) == std::string::npos;
}

std::string ValueWanted(const CLI::Option* o) {
    std::string text = o->get_option_text();
    return text.empty() ? "" : ": " + text;
}

// The words of a command line checked against the description before the
// parser sees them, so that every wrong word gets tvr's own message: an
// unknown command or option, a flag given a value, an option without its
// value, a command missing.  What the values are worth is the options' own
// checks' to say.
std::optional<UsageError> CheckWords(const CLI::App& app, int argc, const char* const* argv,
                                     const std::string& names) {
    const CLI::App* command = nullptr;
    std::string where;
    bool done = false, asked = false;  // "--" seen; --help or --version seen
    size_t positionals = 0;
    for (int i = 1; i < argc; ++i) {
        std::string w = argv[i];
        if (!done && w == "--") {
            done = true;
            continue;
        }
        if (done || IsWordNotOption(w)) {
            if (command) {
                // No more names than the command's places for them.
                size_t places = 0;
                std::string usage;
                for (const CLI::Option* p : command->get_options()) {
                    if (!p->get_positional()) continue;
                    places += (size_t)std::max(0, p->get_items_expected_max());
                    usage += " " + (p->get_required() ? p->get_name() : "[" + p->get_name() + "]");
                }
                if (++positionals > places)
                    return UsageError{where, "one name too many: " + w + " (tvr " + where + " takes" + usage + ")"};
                continue;
            }
            const CLI::App* c = nullptr;
            for (const CLI::App* sub : app.get_subcommands({}))
                if (sub->get_name() == w) c = sub;
            if (!c) return UsageError{"", "unknown command '" + w + "'; the commands are " + names};
            command = c;
            where = c->get_name();
            continue;
        }
        bool isLong = w.rfind("--", 0) == 0;
        std::string name = isLong ? w.substr(0, w.find('=')) : w.substr(0, 2);
        bool attached = isLong ? w.find('=') != std::string::npos : w.size() > 2;
        const CLI::Option* o = FindOption(app, command, name);
        std::string listed = "'tvr " + (command ? where + " " : std::string()) + "--help' lists the options";
        if (!o) return UsageError{where, "unknown option " + name + " (" + listed + ")"};
        if (o == app.get_help_ptr() || o == app.get_help_all_ptr() || o == app.get_version_ptr() ||
            (command && o == command->get_help_ptr()))
            asked = true;
        if (!TakesValue(o)) {
            if (isLong && attached) return UsageError{where, name + " takes no value: " + w};
            // Short flags run together ("-qf"): each one a flag.
            for (size_t k = 2; !isLong && k < w.size(); ++k) {
                std::string next = std::string("-") + w[k];
                const CLI::Option* f = FindOption(app, command, next);
                if (!f) return UsageError{where, "unknown option " + next + " in " + w + " (" + listed + ")"};
                if (TakesValue(f)) return UsageError{where, next + " takes a value; give it on its own, not in " + w};
                if (f == app.get_version_ptr() || f == app.get_help_ptr() || (command && f == command->get_help_ptr()))
                    asked = true;
            }
            continue;
        }
        if (attached) continue;
        if (i + 1 >= argc || (!done && !IsWordNotOption(argv[i + 1])))
            return UsageError{where, name + " needs a value" + ValueWanted(o)};
        ++i;
    }
    if (!command && !asked) return UsageError{"", "a command is required: " + names};
    return std::nullopt;
}

}  // namespace

const ManualSections& ManualText() {
    static const ManualSections text = [] {
        ManualSections m;
        m.examples = {
            {"tvr import holiday.jpg HOLIDAY.SCR --fit crop",
             "A screen file of a photograph, the screen filled and the rest cut off."},
            {"tvr info HOLIDAY.SCR --delay 20", "Its colours, and how long its fades last at 20 ms a step."},
            {"tvr intro HOLIDAY.SCR -o HOLIDAY.EXE --fade-in --fade-out --fade-in-sound --delay 20",
             "An intro program of it, as TVR_CMP builds one."},
            {"tvr preview HOLIDAY.EXE holiday.png --wav holiday.wav",
             "The intro's whole show as an animated PNG, and its tones as a WAV file."},
            {"tvr import sprite.png - --fit stretch --filter nearest --background white | tvr info -",
             "Pixel art kept sharp, written to standard output and read by info from standard input."},
            {"tvr import *.jpg -d screens", "Every photograph to screens/NAME.SCR, the work spread over the cores."},
            {"tvr intro logo.png LOGO.EXE --colours 16 --reserve 16",
             "An intro of at most 16 colours in entries 16 to 31, entries 0 to 15 left black for a program to use."},
            {"tvr import title.png TITLE.SCR --remap GAME.SCR",
             "The picture on the palette of another screen, entry for entry, so both share one palette."},
            {"tvr export -n VGA00000.SCR vga.png", "A PNG of a capture, unless vga.png is there already."},
        };
        std::string prefix = TVR_INSTALL_PREFIX;
        m.files = {
            {"BUILD/dos/TVR_EXE.EXE, BUILD/dos/TVR_PAK.EXE",
             "The player stubs, when tvr runs from a build tree of Tavrolin (BUILD/tools/tvr, beside the project's "
             "BUILD/CMakeCache.txt)."},
            {"PREFIX/" + std::string(StubInstallDir) + "/TVR_EXE.EXE, TVR_PAK.EXE",
             "The player stubs of an installation, when tvr is PREFIX/bin/tvr (the Debian package: /usr/" +
                 std::string(StubInstallDir) + "); else those under " + prefix + ", the prefix tvr was built for."},
            {"PREFIX/share/doc/tavrolin/manual.txt", "The manual of the five DOS programs."},
        };
        m.exitStatus = {
            {0, "The command did its work: every output written (help and the version are printed)."},
            {1, "The command failed, with a \"tvr: ...\" message on standard error saying why: an input missing, "
                "unreadable, damaged or of the wrong kind; an output that could not be written, is read-only (without "
                "-f) or is kept by -n. A failed output is left as it was. With several inputs, any one that failed "
                "(the others are written, and a summary line says how many)."},
            {2, "The command line is wrong: an unknown command or option, a value out of its range, a flag given a "
                "value, a name missing or one too many, two inputs that would write one output. Nothing is read or "
                "written."},
        };
        m.seeAlso = "dosbox(1), pngquant(1), magick(1), ffmpeg(1), and the suite's manual, manual.txt (FILES).";
        m.bugs = "tvr reads a picture whole into memory, up to 100 million pixels. A bug is best reported to the "
                 "Tavrolin developers with the command line, what tvr --version prints and, where it may be passed "
                 "on, the file that shows it; they would rather hear of a message that does not say what went wrong "
                 "than not.";
        return m;
    }();
    return text;
}

struct Cli::State {
    CLI::App app{"tvr: title screens for the Tavrolin DOS intro player, made on the host.\n"
                 "Screen files are 64775 bytes (768-byte palette of 6-bit DAC values + 64007 bytes of\n"
                 "mode-13h video memory); intro programs are TVR_EXE.EXE + a screen file + 5 option bytes.\n"
                 "A file is known by its content, whatever its name.  Where a command reads one file,\n"
                 "'-' reads standard input; where it writes one, '-' writes standard output.",
                 "tvr"};
    CLI::App *import = nullptr, *exp = nullptr, *info = nullptr, *intro = nullptr, *preview = nullptr,
             *help = nullptr;

    // The names after a command: its input and output, or with -d its inputs.
    std::vector<std::string> pictures;
    std::string importDashO, outDir;
    ImportOptions importOptions;
    std::string background = "black";
    std::string remap, cropAt;

    std::vector<std::string> exportFiles;
    std::string exportDashO;
    int scale = 0;
    bool evenRows = false;

    std::string infoIn;
    std::optional<int> infoDelay;
    std::string infoStub;

    std::vector<std::string> introFiles;
    std::string introDashO, stub;
    IntroOptions introOptions;
    bool pack = false;
    int delay = 1;

    std::string previewIn, previewOut, previewDashO, wav;
    PreviewOptions previewOptions;
    std::string previewFormat;
    int rate = 22050;

    std::string helpFor;
    bool quiet = false, verbose = false;
    bool noClobber = false, force = false;

    State();
};

Cli::State::State() {
    app.set_help_all_flag("--help-all", "Show the help of every command");
    app.set_version_flag("-V,--version", std::string("tvr ") + Version + " (Tavrolin)");
    // tvr's own options are taken after the command too; an option given
    // twice takes its last value, as in most tools.
    app.fallthrough();
    // At most one command; without one, tvr's own message (Run).  A name
    // after the command is a name even where it is a command's.
    app.require_subcommand(0, 1);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-q,--quiet", quiet, "Say nothing on standard error but errors");
    app.add_flag("-v,--verbose", verbose, "Also say each stage of the work and how long it took");
    // The exit statuses, each wrapped to the width of the rest of the help.
    std::string footer = "Exit status:";
    for (const auto& [code, when] : ManualText().exitStatus) {
        std::string line = "\n  " + std::to_string(code) + " ";
        size_t width = line.size();
        std::istringstream words(when);
        for (std::string w; words >> w;) {
            if (width + 1 + w.size() > 92) {
                line += "\n     ";
                width = 5;
            } else {
                line += " ";
                ++width;
            }
            line += w;
            width += w.size();
        }
        footer += line;
    }
    app.footer(footer);

    CLI::Validator colour(
        [](std::string& s) {
            Rgb c;
            return ParseColour(s, c) ? std::string() : "not a colour: " + s + " (black, white, #RRGGBB or R,G,B)";
        },
        "COLOUR");
    // How a command that writes treats an output that exists (as cp and
    // pngquant do): replaced, unless it is read-only.
    // Several inputs at once: each output named after its input, in one folder.
    auto addFolder = [&](CLI::App* c, const std::string& named) {
        c->add_option("-d,--folder", outDir,
                      "Take every name as an input and write each output into FOLDER, named after its input\n"
                      "(" + named + ")")
            ->option_text("FOLDER");
    };
    auto addOutputOptions = [&](CLI::App* c) {
        c->add_flag("-n,--no-clobber", noClobber, "Keep an output that exists and say so (exit status 1)");
        c->add_flag("-f,--force", force, "Replace an output that exists even where it is read-only");
    };
    import = app.add_subcommand(
        "import", "Make a screen file from a PNG, JPEG, BMP, GIF, TGA, TIFF or WebP picture (of an animated\n"
                  "one its first frame, of a TIFF its first page): fitted to 320 x 200 (seen on a 4:3 screen;\n"
                  "the picture's own pixels taken as square; a JPEG or TIFF turned the right way up by its\n"
                  "orientation tag) and reduced to at most 256 colours on the DAC's 6-bit grid.  A\n"
                  "320 x 200 picture of at most 256 colours keeps its colour numbers and palette order.  The\n"
                  "7 bytes after the 64000 pixels are zero, except from a PNG that tvr export wrote, which\n"
                  "gives them back, and palette values above 63 with them.  Reports the distinct colours\n"
                  "of the result.");
    import->add_option("PICTURE", pictures,
                       "The picture ('-': standard input), then the screen file to write, OUT.SCR ('-': standard\n"
                       "output); with -d, one or more pictures")
        ->option_text("[OUT.SCR], or -d FOLDER PICTURE...")
        ->required();
    import->add_option("-o,--output", importDashO, "The screen file to write, in place of OUT.SCR")->option_text("OUT.SCR");
    addFolder(import, "NAME.SCR");
    auto addImportOptions = [&](CLI::App* c) {
        c->add_option("--fit", importOptions.fit, "How a picture of another shape fills the screen (default letterbox)")
            ->transform(Choice<Fit>({{"letterbox", Fit::Letterbox}, {"crop", Fit::Crop}, {"stretch", Fit::Stretch}}))
            ->option_text("letterbox|crop|stretch");
        c->add_option("--dither", importOptions.dither, "Dither when reducing colours (default on)")
            ->transform(Choice<bool>({{"on", true}, {"off", false}}))
            ->option_text("on|off");
        c->add_option("--filter", importOptions.filter,
                      "How a picture is resized: smooth (the default, right for photographs, whose fine\n"
                      "detail would alias) or nearest (whole pixels repeated or dropped: pixel art keeps\n"
                      "its hard edges and exact colours)")
            ->transform(Choice<Filter>({{"smooth", Filter::Smooth}, {"nearest", Filter::Nearest}}))
            ->option_text("smooth|nearest");
        c->add_option("--background", background,
                      "The colour under transparent pixels, of RGBA and indexed pictures alike, and of\n"
                      "the letterbox bars: black (the default), white, #RRGGBB or R,G,B")
            ->check(colour)
            ->option_text("COLOUR");
        c->add_option("--crop-at", cropAt,
                      "With --fit crop, where the part taken lies: X across and Y down, each from 0 (the\n"
                      "left or top edge) to 1 (the right or bottom edge); default 0.5,0.5, the middle")
            ->check(CLI::Validator(
                [](std::string& v) {
                    double x, y;
                    return ParseCropAt(v, x, y) ? std::string() : "not X,Y with each from 0 to 1: " + v;
                },
                ""))
            ->option_text("X,Y");
        c->add_option("--colours", importOptions.colours, "Use at most N palette entries (default 256)")
            ->transform(Whole(2, 256, "a number of colours"))
            ->option_text("N (2 to 256)");
        c->add_option("--reserve", importOptions.reserve,
                      "Leave palette entries 0 to K-1 black and unused by the picture, for a program that\n"
                      "draws on the screen later; the picture gets at most 256-K entries (default 0)")
            ->transform(Whole(0, 254, "a number of entries"))
            ->option_text("K (0 to 254)");
        c->add_option("--remap", remap,
                      "Map the picture onto the palette of this screen file, intro program or indexed PNG\n"
                      "or GIF, which the screen takes exactly, in place of a palette chosen for it: one\n"
                      "palette shared by several screens")
            ->option_text("FILE");
        c->add_option("--brightness", importOptions.brightness,
                      "Lighten (above 0) or darken the picture by PERCENT of the full range before its\n"
                      "colours are reduced (default 0)")
            ->transform(Decimal(-100, 100, "a brightness in percent"))
            ->option_text("PERCENT (-100 to 100)");
        c->add_option("--contrast", importOptions.contrast,
                      "More (above 0) or less contrast about mid-grey before the reduction: -100 is flat\n"
                      "grey, 100 a threshold (default 0)")
            ->transform(Decimal(-100, 100, "a contrast in percent"))
            ->option_text("PERCENT (-100 to 100)");
        c->add_option("--gamma", importOptions.gamma,
                      "Gamma before the reduction: above 1 lightens the middle tones, below 1 darkens\n"
                      "them (default 1); applied first, then contrast and brightness")
            ->transform(Decimal(0.1, 10, "a gamma"))
            ->option_text("G (0.1 to 10)");
    };
    addImportOptions(import);
    addOutputOptions(import);

    exp = app.add_subcommand(
        "export", "Write a screen file (or the picture of an intro program) as an indexed PNG with the\n"
                  "file's own palette and colour numbers, marked with the 5:6 pixel aspect of 320 x 200\n"
                  "on a 4:3 screen; the 7 bytes after the pixels, and palette values above 63, which the\n"
                  "DAC shows by their low 6 bits, are kept in it for tvr import.");
    exp->add_option("FILE", exportFiles,
                    "Screen file (64775 bytes) or intro program ('-': standard input), then the PNG to write,\n"
                    "OUT.PNG ('-': standard output); with -d, one or more screen files or intros")
        ->option_text("[OUT.PNG], or -d FOLDER FILE...")
        ->required();
    exp->add_option("-o,--output", exportDashO, "The PNG to write, in place of OUT.PNG")->option_text("OUT.PNG");
    addFolder(exp, "name.png");
    exp->add_option("--scale", scale,
                    "Instead a square-pixel copy of 320N x 240N pixels; each row is 1.2N rows tall on\n"
                    "average, so rows are of even height only when N is a multiple of 5")
        ->transform(Whole(1, 16, "a scale"))
        ->option_text("N (1 to 16)");
    exp->add_flag("--even-rows", evenRows,
                  "With --scale N: every row round(1.2N) rows tall (320N x 200 round(1.2N) pixels), the\n"
                  "aspect off by up to 1/6 where 1.2N is not whole");
    addOutputOptions(exp);

    info = app.add_subcommand(
        "info", "What a file is, by its content; of a screen file or intro program the viewer's figures\n"
                "(colours used, highest red, green and blue), palette values above 63, used entries that\n"
                "share one colour, and fade lengths; of an intro, whether its program part is the player\n"
                "stub.");
    info->add_option("FILE", infoIn, "Screen file, intro program or picture ('-': standard input)")->required();
    info->add_option("--delay", infoDelay, "Fade step delay in ms (default: the intro's own, else 1)")
        ->transform(Whole(0, 255, "a delay in ms"))
        ->option_text("MS (0 to 255)");
    info->add_option("--stub", infoStub,
                     "The player stub to compare an intro's program part with (default: the one 'tvr intro'\n"
                     "takes, where there is one; for a packed intro the one 'tvr intro --pack' takes)")
        ->option_text("FILE");

    intro = app.add_subcommand(
        "intro", "Build an intro program exactly as TVR_CMP does: the player stub (5712 bytes), the screen\n"
                 "file and the option bytes.  A picture instead of a screen file is imported first.  With\n"
                 "--pack, a packed intro that plays the same from fewer bytes.");
    intro->add_option("FILE", introFiles,
                      "Screen file (64775 bytes) or picture ('-': standard input), then the intro program to\n"
                      "write, NAME.EXE ('-': standard output); with -d, one or more screen files or pictures")
        ->option_text("[NAME.EXE], or -d FOLDER FILE...")
        ->required();
    intro->add_option("-o,--output", introDashO, "The intro program to write, in place of NAME.EXE")->option_text("NAME.EXE");
    addFolder(intro, "NAME.EXE");
    intro->add_flag("--fade-in", introOptions.fadeIn, "Fade the picture in");
    intro->add_flag("--fade-out", introOptions.fadeOut, "Fade the picture out");
    intro->add_flag("--fade-in-sound", introOptions.fadeInSound, "Rising tone during the fade-in");
    intro->add_flag("--fade-out-sound", introOptions.fadeOutSound, "Falling tone during the fade-out");
    intro->add_option("--delay", delay, "Fade step delay in ms (default 1)")->transform(Whole(1, 255, "a delay in ms"))->option_text("MS (1 to 255)");
    intro->add_option("--stub", stub,
                      "The player stub (default: run from a build tree, the build's dos/TVR_EXE.EXE; else the\n"
                      "installed one in " + std::string(StubInstallDir) + " under tvr's prefix; with --pack\n"
                      "TVR_PAK.EXE from the same place; FILES in the manual page)")
        ->option_text("FILE");
    intro->add_flag("--pack", pack, "Write a packed intro: the packed player stub TVR_PAK.EXE and the picture\n"
                                    "packed; it plays the same as the unpacked one from fewer bytes");
    addImportOptions(intro);
    addOutputOptions(intro);

    preview = app.add_subcommand(
        "preview", "Play an intro program with the player's own code on a simulated PC and write the whole\n"
                   "show (fade-in, the picture held, fade-out) as an animated PNG or GIF, one frame per\n"
                   "palette load with its true duration, and the speaker's tones as a WAV file.");
    preview->add_option("NAME.EXE", previewIn, "The intro program ('-': standard input)")->required();
    preview->add_option("OUT", previewOut, "OUT.png (animated PNG) or OUT.gif ('-': standard output)");
    preview->add_option("-o,--output", previewDashO, "The show to write, in place of OUT")->option_text("OUT");
    preview->add_option("--format", previewFormat,
                        "png (animated) or gif, in place of the output's name (for '-': png)")
        ->transform(Choice<std::string>({{"png", "png"}, {"gif", "gif"}}))
        ->option_text("png|gif");
    preview->add_option("--wav", wav, "Also write the speaker's sound, 8-bit mono ('-': standard output)")->option_text("FILE");
    preview->add_option("--hold", previewOptions.holdSeconds, "Seconds the picture is held before the key (default 1)")
        ->transform(Seconds(600))
        ->option_text("SECONDS (0 to 600)");
    preview->add_option("--scale", previewOptions.scale, "Square-pixel frames of 320N x 240N pixels")
        ->transform(Whole(1, 8, "a scale"))
        ->option_text("N (1 to 8)");
    preview->add_option("--rate", rate, "WAV sample rate in Hz (default 22050)")->transform(Whole(8000, 192000, "a rate in Hz"))->option_text("HZ (8000 to 192000)");
    addOutputOptions(preview);

    help = app.add_subcommand("help", "Show the help of tvr, or of one command: tvr help COMMAND");
    help->add_option("COMMAND", helpFor, "The command");
}

Cli::Cli() : s_(std::make_unique<State>()) {}
Cli::~Cli() = default;
const CLI::App& Cli::App() const { return s_->app; }

int Cli::Run(int argc, const char* const* argv, std::ostream& out, std::ostream& errOut) {
    State& s = *s_;
    std::string names;
    for (const CLI::App* c : s.app.get_subcommands({})) names += (names.empty() ? "" : ", ") + c->get_name();
    // A wrong command line: one "tvr: ..." line and exit code 2.
    auto usage = [&](const std::string& command, const std::string& message) {
        errOut << "tvr: " << (command.empty() ? "" : command + ": ") << message << "\n";
        return 2;
    };
    auto known = [&](const std::string& name) {
        for (const CLI::App* c : s.app.get_subcommands({}))
            if (c->get_name() == name) return true;
        return false;
    };
    if (std::optional<UsageError> wrong = CheckWords(s.app, argc, argv, names))
        return usage(wrong->command, wrong->message);
    try {
        s.app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return s.app.exit(e, out, errOut);
        const CLI::App* c = s.app.get_subcommands().empty() ? nullptr : s.app.get_subcommands().front();
        std::string command = c ? c->get_name() : "";
        if (dynamic_cast<const CLI::RequiredError*>(&e) && c)
            for (const CLI::Option* p : c->get_options())
                if (p->get_positional() && p->get_required() && p->count() == 0)
                    return usage(command, p->get_name() + " is missing ('tvr " + command + " --help' shows the usage)");
        // The message of one of the options' own checks, after the option's name.
        if (dynamic_cast<const CLI::ValidationError*>(&e)) return usage(command, e.what());
        return usage(command, "the command line is not understood ('tvr " + (c ? command + " " : std::string()) +
                                  "--help' shows the usage)");
    }
    if (s.quiet && s.verbose) return usage("", "-q and -v say opposite things; give one");
    Log::Level level = s.quiet ? Log::Quiet : s.verbose ? Log::Verbose : Log::Normal;
    std::string writer = s.app.get_subcommands().empty() ? "" : s.app.get_subcommands().front()->get_name();
    if (s.noClobber && s.force) return usage(writer, "-n and -f say opposite things; give one");
    SetReplace(s.noClobber ? Replace::Never : s.force ? Replace::Always : Replace::Writable);
    struct Reset {
        ~Reset() { SetReplace(Replace::Writable); }
    } reset;

    try {
        std::string err, target;
        std::optional<UsageError> wrong;
        Log log(errOut, level);
        if (*s.import || *s.intro) {
            std::string command = *s.import ? "import" : "intro";
            ParseColour(s.background, s.importOptions.background);
            if (!s.cropAt.empty()) {
                if (s.importOptions.fit != Fit::Crop) return usage(command, "--crop-at goes with --fit crop");
                ParseCropAt(s.cropAt, s.importOptions.cropX, s.importOptions.cropY);
            }
            ImportOptions& io = s.importOptions;
            if (!s.remap.empty()) {
                if (io.colours != 256) return usage(command, "--colours does not go with --remap, whose palette is given");
                if (!LoadRemapPalette(s.remap, io, err)) {
                    errOut << "tvr: " << err << "\n";
                    return 1;
                }
                if (io.reserve >= io.remapEntries)
                    return usage(command, "--reserve " + std::to_string(io.reserve) + " leaves none of the " +
                                              std::to_string(io.remapEntries) + " entries of the --remap palette");
            } else if (io.colours + io.reserve > 256) {
                return usage(command, "--colours " + std::to_string(io.colours) + " and --reserve " +
                                          std::to_string(io.reserve) + " need more than the 256 palette entries");
            }
        }
        // The names after a command: INPUT [OUTPUT], or with -d inputs whose
        // outputs are named after them; then the work, over the cores for
        // several, with a summary line when some failed.
        std::vector<std::string> inputs;
        std::vector<std::filesystem::path> outputs;
        auto inputsAndOutputs = [&](const std::string& command, const std::vector<std::string>& files, const std::string& dashO,
                         const std::function<std::string(const std::filesystem::path&)>& naming) {
            if (s.outDir.empty()) {
                if (files.size() > 2)
                    return std::optional<UsageError>(UsageError{
                        command, std::to_string(files.size()) +
                                     " names: give the input and its output, or several inputs with -d FOLDER"});
                if (std::optional<UsageError> wrong = Output(command, files.size() > 1 ? files[1] : "", dashO, target))
                    return wrong;
                inputs = {files[0]};
                outputs = {target};
                return std::optional<UsageError>();
            }
            if (!dashO.empty())
                return std::optional<UsageError>(
                    UsageError{command, "-o names one output; with -d each output is named after its input"});
            std::string clash;
            if (!BatchOutputs(files, s.outDir, naming, outputs, clash))
                return std::optional<UsageError>(UsageError{command, clash});
            inputs = files;
            return std::optional<UsageError>();
        };
        auto run = [&](const std::string& command, const std::function<bool(size_t, Log&, std::string&)>& job) {
            if (s.outDir.empty()) {
                Log one = log;
                return job(0, one, err) ? 0 : (errOut << "tvr: " << err << "\n", 1);
            }
            std::error_code ec;
            if (!std::filesystem::is_directory(s.outDir, ec)) {
                errOut << "tvr: " << s.outDir << ": no such folder\n";
                return 1;
            }
            size_t failed = RunBatch(inputs.size(), level, errOut, job);
            if (failed == 0) return 0;
            errOut << "tvr: " << command << ": " << failed << " of " << inputs.size() << " inputs failed; the other "
                   << inputs.size() - failed << " written\n";
            return 1;
        };
        // The commands by name: each checks what its command line alone shows
        // wrong, then does its work.
        auto finish = [&](bool done) { return done ? 0 : (errOut << "tvr: " << err << "\n", 1); };
        const std::pair<const CLI::App*, std::function<int()>> commands[] = {
            {s.help, [&] {
                if (!s.helpFor.empty() && !known(s.helpFor))
                    return usage("help", "unknown command '" + s.helpFor + "'; the commands are " + names);
                out << (s.helpFor.empty() ? s.app.help() : s.app.get_subcommand(s.helpFor)->help("tvr"));
                return 0;
            }},
            {s.import, [&] {
                if ((wrong = inputsAndOutputs("import", s.pictures, s.importDashO, [](const std::filesystem::path& in) {
                         return DosName(in, ".SCR");
                     })))
                    return usage(wrong->command, wrong->message);
                return run("import", [&](size_t i, Log& l, std::string& e) {
                    return ImportCommand(inputs[i], outputs[i], s.importOptions, l, e);
                });
            }},
            {s.exp, [&] {
                if ((wrong = inputsAndOutputs("export", s.exportFiles, s.exportDashO, [](const std::filesystem::path& in) {
                         return in.stem().string() + ".png";
                     })))
                    return usage(wrong->command, wrong->message);
                if (s.evenRows && s.scale == 0) return usage("export", "--even-rows goes with --scale N");
                return run("export", [&](size_t i, Log& l, std::string& e) {
                    return ExportCommand(inputs[i], outputs[i], {s.scale, s.evenRows}, l, e);
                });
            }},
            {s.info, [&] {
                // The default stub only where there is one; one that is named must be there.
                std::optional<std::filesystem::path> stub, packedStub;
                std::error_code ec;
                if (!s.infoStub.empty()) {
                    stub = packedStub = s.infoStub;
                } else {
                    if (std::filesystem::is_regular_file(DefaultStub(), ec)) stub = DefaultStub();
                    if (std::filesystem::is_regular_file(DefaultPackedStub(), ec)) packedStub = DefaultPackedStub();
                }
                return finish(InfoCommand(s.infoIn, {s.infoDelay, stub, packedStub}, out, err));
            }},
            {s.intro, [&] {
                if ((wrong = inputsAndOutputs("intro", s.introFiles, s.introDashO, [](const std::filesystem::path& in) {
                         return DosName(in, ".EXE");
                     })))
                    return usage(wrong->command, wrong->message);
                s.introOptions.delay = (uint8_t)s.delay;
                std::filesystem::path stub = s.stub.empty() ? (s.pack ? DefaultPackedStub() : DefaultStub()) : std::filesystem::path(s.stub);
                return run("intro", [&](size_t i, Log& l, std::string& e) {
                    return IntroCommand(inputs[i], outputs[i], {s.introOptions, stub, s.importOptions, s.pack}, l, e);
                });
            }},
            {s.preview, [&] {
                // --wav FILE alone writes the sound alone.
                std::optional<std::filesystem::path> wav;
                if (!s.wav.empty()) wav = s.wav;
                if (!(wav && s.previewOut.empty() && s.previewDashO.empty()) &&
                    (wrong = Output("preview", s.previewOut, s.previewDashO, target)))
                    return usage(wrong->command, wrong->message);
                // What the command line alone shows wrong is a usage error.
                std::string ext = target.empty() ? "" : std::filesystem::path(target).extension().string();
                for (char& c : ext) c = (char)std::tolower((unsigned char)c);
                if (!target.empty() && s.previewFormat.empty() && !IsStdio(target) && ext != ".png" && ext != ".apng" &&
                    ext != ".gif")
                    return usage("preview", target + ": the show is written as .png (animated PNG) or .gif; name it so or "
                                                     "say which with --format");
                if (wav && !target.empty() && (SameFile(*wav, target) || (IsStdio(*wav) && IsStdio(target))))
                    return usage("preview", OutName(target) + ": given both for the show and for the sound (--wav); give "
                                                              "each its own name");
                return finish(PreviewCommand(s.previewIn, target, {s.previewOptions, wav, s.rate, s.previewFormat}, log, err));
            }},
        };
        for (const auto& [command, work] : commands)
            if (*command) return work();
        return 0;
    } catch (const std::bad_alloc&) {
        errOut << "tvr: out of memory\n";
    } catch (const std::exception& e) {
        errOut << "tvr: " << e.what() << "\n";
    }
    return 1;
}

}  // namespace tvr
