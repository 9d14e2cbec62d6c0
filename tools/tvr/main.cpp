// tvr: the Tavrolin suite on the host.  Pictures in and out of screen files,
// intro programs built as TVR_CMP builds them, and previews of an intro played
// by the player's own code on the simulated PC.
#include <CLI/CLI.hpp>

#include <iostream>

#include "tools/tvr/commands.h"

namespace {

int Fail(const std::string& err) {
    std::cerr << "tvr: " << err << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"tvr: title screens for the Tavrolin DOS intro player, made on the host.\n"
                 "Screen files are 64775 bytes (768-byte palette of 6-bit DAC values + 64007 bytes of\n"
                 "mode-13h video memory); intro programs are TVR_EXE.EXE + a screen file + 5 option bytes."};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Show the help of every command");

    std::map<std::string, tvr::Fit> fits{
        {"letterbox", tvr::Fit::Letterbox}, {"crop", tvr::Fit::Crop}, {"stretch", tvr::Fit::Stretch}};
    std::map<std::string, bool> onOff{{"on", true}, {"off", false}};

    // import
    std::string picture, screenOut;
    tvr::ImportOptions importOptions;
    CLI::App* import = app.add_subcommand(
        "import", "Make a screen file from a PNG, JPEG, BMP, GIF or TGA picture: fitted to 320 x 200 (seen\n"
                  "on a 4:3 screen; the picture's own pixels taken as square) and reduced to at most 256\n"
                  "colours on the DAC's 6-bit grid.  A 320 x 200 picture of at most 256 colours keeps its\n"
                  "colour numbers and palette order.");
    import->add_option("PICTURE", picture, "The picture")->required();
    import->add_option("OUT.SCR", screenOut, "The screen file to write")->required();
    auto addImportOptions = [&](CLI::App* c) {
        c->add_option("--fit", importOptions.fit, "How a picture of another shape fills the screen (default letterbox)")
            ->transform(CLI::CheckedTransformer(fits, CLI::ignore_case));
        c->add_option("--dither", importOptions.dither, "Dither when reducing colours (default on)")
            ->transform(CLI::CheckedTransformer(onOff, CLI::ignore_case));
    };
    addImportOptions(import);

    // export
    std::string exportIn, pngOut;
    int scale = 0;
    CLI::App* exp = app.add_subcommand(
        "export", "Write a screen file (or the picture of an intro program) as an indexed PNG with the\n"
                  "file's own palette and colour numbers, marked with the 5:6 pixel aspect of 320 x 200\n"
                  "on a 4:3 screen.");
    exp->add_option("FILE", exportIn, "Screen file (64775 bytes) or intro program")->required();
    exp->add_option("OUT.PNG", pngOut, "The PNG to write")->required();
    exp->add_option("--scale", scale, "Instead a square-pixel copy of 320N x 240N pixels")
        ->check(CLI::Range(1, 16));

    // info
    std::string infoIn;
    std::optional<int> infoDelay;
    CLI::App* info = app.add_subcommand(
        "info", "The viewer's figures of a screen file (colours used, highest red, green and blue),\n"
                "palette values above 63, used entries that share one colour, and fade lengths.");
    info->add_option("FILE", infoIn, "Screen file or intro program")->required();
    info->add_option("--delay", infoDelay, "Fade step delay in ms (default: the intro's own, else 1)")
        ->check(CLI::Range(0, 255));

    // intro
    std::string introIn, introOut, stub;
    tvr::IntroOptions introOptions;
    int delay = 1;
    CLI::App* intro = app.add_subcommand(
        "intro", "Build an intro program exactly as TVR_CMP does: the player stub (5712 bytes), the screen\n"
                 "file and the option bytes.  A picture instead of a screen file is imported first.");
    intro->add_option("FILE", introIn, "Screen file (.SCR, 64775 bytes) or picture")->required();
    intro->add_option("-o,--output", introOut, "The intro program to write, NAME.EXE")->required();
    intro->add_flag("--fade-in", introOptions.fadeIn, "Fade the picture in");
    intro->add_flag("--fade-out", introOptions.fadeOut, "Fade the picture out");
    intro->add_flag("--fade-in-sound", introOptions.fadeInSound, "Rising tone during the fade-in");
    intro->add_flag("--fade-out-sound", introOptions.fadeOutSound, "Falling tone during the fade-out");
    intro->add_option("--delay", delay, "Fade step delay in ms (default 1)")->check(CLI::Range(1, 255));
    intro->add_option("--stub", stub, "The player stub (default: the build's dos/TVR_EXE.EXE beside tvr)");
    addImportOptions(intro);

    // preview
    std::string previewIn, previewOut, wav;
    tvr::PreviewOptions previewOptions;
    int rate = 22050;
    CLI::App* preview = app.add_subcommand(
        "preview", "Play an intro program with the player's own code on a simulated PC and write the whole\n"
                   "show (fade-in, the picture held, fade-out) as an animated PNG or GIF, one frame per\n"
                   "palette load with its true duration, and the speaker's tones as a WAV file.");
    preview->add_option("NAME.EXE", previewIn, "The intro program")->required();
    preview->add_option("OUT", previewOut, "OUT.png (animated PNG) or OUT.gif")->required();
    preview->add_option("--wav", wav, "Also write the speaker's sound, 8-bit mono");
    preview->add_option("--hold", previewOptions.holdSeconds, "Seconds the picture is held before the key (default 1)")
        ->check(CLI::Range(0.0, 600.0));
    preview->add_option("--scale", previewOptions.scale, "Square-pixel frames of 320N x 240N pixels")
        ->check(CLI::Range(1, 8));
    preview->add_option("--rate", rate, "WAV sample rate in Hz (default 22050)")->check(CLI::Range(8000, 192000));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() != 0) {
            std::cerr << "tvr: " << e.what() << "\n";
            if (!app.get_subcommands().empty())
                std::cerr << "Run 'tvr " << app.get_subcommands().front()->get_name() << " --help' for usage.\n";
            else
                std::cerr << "Run 'tvr --help' for usage.\n";
            return 2;
        }
        return app.exit(e);
    }

    std::string err;
    bool ok = true;
    if (*import) {
        ok = tvr::ImportCommand(picture, screenOut, importOptions, std::cout, err);
    } else if (*exp) {
        ok = tvr::ExportCommand(exportIn, pngOut, scale, err);
    } else if (*info) {
        ok = tvr::InfoCommand(infoIn, infoDelay, std::cout, err);
    } else if (*intro) {
        introOptions.delay = (uint8_t)delay;
        ok = tvr::IntroCommand(introIn, introOut, introOptions, stub.empty() ? tvr::DefaultStub() : std::filesystem::path(stub),
                               importOptions, err);
    } else if (*preview) {
        ok = tvr::PreviewCommand(previewIn, previewOut,
                                 wav.empty() ? std::optional<std::filesystem::path>() : wav, previewOptions, rate,
                                 std::cout, err);
    }
    return ok ? 0 : Fail(err);
}
