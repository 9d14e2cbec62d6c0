// SPDX-License-Identifier: GPL-3.0-or-later
// tvr_gendoc MAN.1 COMPLETION: writes tvr's manual page and bash completion,
// made from the same command-line description that tvr --help prints.
#include <fstream>
#include <iostream>

#include "tools/tvr/cli.h"
#include "tools/tvr/manual.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tvr_gendoc MAN.1 COMPLETION\n";
        return 2;
    }
    tvr::Cli cli;
    std::ofstream man(argv[1], std::ios::trunc), completion(argv[2], std::ios::trunc);
    man << tvr::ManPage(cli.App(), std::string("tvr ") + tvr::Version);
    completion << tvr::BashCompletion(cli.App());
    man.close();
    completion.close();
    if (!man || !completion) {
        std::cerr << "tvr_gendoc: cannot write " << argv[1] << " or " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
