// SPDX-License-Identifier: GPL-3.0-or-later
// The manual page and the bash completion of tvr, made from its
// command-line description (the one --help prints), never written by hand.
#pragma once
#include <CLI/CLI.hpp>

#include <string>

namespace tvr {

struct ManualSections;

// A manual page (man(7) macros) of the app and each of its commands, with
// the sections that are not options (examples, files, exit status...).
std::string ManPage(const CLI::App& app, const std::string& version, const ManualSections& text);
// One command's usage as the README's table gives it: the names after it and
// every option of its own, each in brackets with its value.
std::string Usage(const CLI::App& command);
// The usage as a cell of a Markdown table: `...`, each '|' escaped.
std::string ReadmeCell(const CLI::App& command);
// A bash completion script: commands, each command's options, the words an
// option takes when its value text lists them ("a|b|c"), and file names.
std::string BashCompletion(const CLI::App& app);

}  // namespace tvr
