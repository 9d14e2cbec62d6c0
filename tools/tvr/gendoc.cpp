// SPDX-License-Identifier: GPL-3.0-or-later
// tvr_gendoc MAN.1 COMPLETION: writes tvr's manual page and bash completion,
// made from the same command-line description that tvr --help prints.
// tvr_gendoc --readme prints the README's column of command usages.
#include <fstream>
#include <iostream>

#include "tools/tvr/cli.h"
#include "tools/tvr/manual.h"

int main(int argc, char** argv) {
    tvr::Cli cli;
    if (argc == 2 && std::string(argv[1]) == "--readme") {
        // The first column of the README's table of commands.
        for (const CLI::App* c : cli.App().get_subcommands({}))
            if (c->get_name() != "help") std::cout << tvr::ReadmeCell(*c) << "\n";
        return 0;
    }
    if (argc != 3) {
        std::cerr << "usage: tvr_gendoc MAN.1 COMPLETION, or tvr_gendoc --readme\n";
        return 2;
    }
    std::ofstream man(argv[1], std::ios::trunc), completion(argv[2], std::ios::trunc);
    man << tvr::ManPage(cli.App(), std::string("tvr ") + tvr::Version, tvr::ManualText());
    completion << tvr::BashCompletion(cli.App());
    man.close();
    completion.close();
    if (!man || !completion) {
        std::cerr << "tvr_gendoc: cannot write " << argv[1] << " or " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
