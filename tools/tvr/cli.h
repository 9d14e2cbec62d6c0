// SPDX-License-Identifier: GPL-3.0-or-later
// tvr's command line: the commands and options (CLI11), parsed and run.  The
// same description gives --help, the manual page and the bash completion.
#pragma once
#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/tvr/picture.h"

namespace tvr {

// "black", "white", "#RRGGBB", "RRGGBB" or "R,G,B" (0 to 255 each).
bool ParseColour(const std::string& text, Rgb& out);

class Cli {
public:
    Cli();
    ~Cli();
    // Parses and runs one command line: 0 on success, 1 when the command
    // failed, 2 when the command line itself is wrong.  Messages go to err,
    // reports to out (to err when the command's output is standard output).
    int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
    const CLI::App& App() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// What the manual page says beyond the command-line description: examples
// (command line, what it does), the files tvr reads by itself (where, what),
// each exit status and when it is given, and the SEE ALSO and BUGS sections.
// The exit statuses are the footer of --help too.
struct ManualSections {
    std::vector<std::pair<std::string, std::string>> examples, files;
    std::vector<std::pair<int, std::string>> exitStatus;
    std::string seeAlso, bugs;
};
const ManualSections& ManualText();

// The version tvr reports.
extern const char* const Version;

}  // namespace tvr
