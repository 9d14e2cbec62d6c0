// SPDX-License-Identifier: GPL-3.0-or-later
// tvr: the Tavrolin suite on the host.  Pictures in and out of screen files,
// intro programs built as TVR_CMP builds them, and previews of an intro played
// by the player's own code on the simulated PC.
#include <iostream>
#include <new>

#include "tools/tvr/cli.h"

int main(int argc, char** argv) {
    // Nothing escapes as an abort: every failure is a "tvr: ..." line.
    try {
        tvr::Cli cli;
        return cli.Run(argc, argv, std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        std::cerr << "tvr: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "tvr: " << e.what() << "\n";
    }
    return 1;
}
