// SPDX-License-Identifier: GPL-3.0-or-later
// tvr in the page: its command line run over the in-memory file system of
// the WebAssembly build, with what it says kept for the page to read.
#include <emscripten/emscripten.h>

#include <new>
#include <sstream>
#include <string>

#include "tools/tvr/cli.h"
#include "tools/tvr/preview.h"

namespace {
std::string out, err;
}

namespace tvr {

// The page makes no previews: the player on the simulated PC and libsndfile
// are not in this build, so preview's recording fails with a message of its
// own, like any other failure (the page runs the intro in DOSBox instead).
bool RecordIntro(const std::vector<uint8_t>&, const PreviewOptions&, Recording&, std::string& e) {
    e = "previews are not made in the browser (run the intro instead)";
    return false;
}
// Never reached (the recording fails first); here for the linker.
bool WriteWav(const std::filesystem::path&, const Recording&, int, std::string& e) {
    e = "WAV files are not written in the browser";
    return false;
}
bool EncodeWav(const Recording&, int, std::vector<uint8_t>&, std::string& e) {
    e = "WAV files are not written in the browser";
    return false;
}
std::vector<int16_t> SquareWave(const Recording&, int) { return {}; }

}  // namespace tvr

extern "C" {

// One tvr command line (argv[0] is "tvr"): its exit status; its report and
// messages in tvr_out() and tvr_err().
EMSCRIPTEN_KEEPALIVE int tvr_run(int argc, const char* const* argv) {
    std::ostringstream o, e;
    int status = 1;
    try {
        tvr::Cli cli;
        status = cli.Run(argc, argv, o, e);
    } catch (const std::bad_alloc&) {
        e << "tvr: out of memory\n";
    } catch (const std::exception& x) {
        e << "tvr: " << x.what() << "\n";
    }
    out = o.str();
    err = e.str();
    return status;
}

EMSCRIPTEN_KEEPALIVE const char* tvr_out() { return out.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* tvr_err() { return err.c_str(); }
}
