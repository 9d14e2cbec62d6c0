// SPDX-License-Identifier: GPL-3.0-or-later
// The manual page and the bash completion of tvr, made from its
// command-line description (the one --help prints), never written by hand.
#pragma once
#include <CLI/CLI.hpp>

#include <string>

namespace tvr {

// A manual page (man(7) macros) of the app and each of its commands.
std::string ManPage(const CLI::App& app, const std::string& version);
// A bash completion script: commands, each command's options, the words an
// option takes when its value text lists them ("a|b|c"), and file names.
std::string BashCompletion(const CLI::App& app);

}  // namespace tvr
