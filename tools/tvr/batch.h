// SPDX-License-Identifier: GPL-3.0-or-later
// Several inputs in one run (tvr import A.JPG B.PNG -d FOLDER): the outputs
// named from the inputs in one folder, the work spread over the cores, each
// input's lines told in the order the inputs were given.
#pragma once
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/tvr/log.h"

namespace tvr {

// An input's name as a DOS file name: its stem in upper case, cut to eight
// characters, what DOS does not take in a name as '_', then ext (".SCR").
std::string DosName(const std::filesystem::path& input, const std::string& ext);

// The outputs in dir of inputs named by name(input); "-" (which has no name)
// and two inputs that would write one file are refused, before anything is
// written.
bool BatchOutputs(const std::vector<std::string>& inputs, const std::filesystem::path& dir,
                  const std::function<std::string(const std::filesystem::path&)>& name,
                  std::vector<std::filesystem::path>& outputs, std::string& err);

// Runs job(i, log, err) for inputs 0..n-1 on up to as many threads as there
// are cores.  Each job's report and stage lines (through its log) and its
// "tvr: ..." message when it fails reach `to` whole and in input order; the
// number of failed jobs is returned.
size_t RunBatch(size_t n, Log::Level level, std::ostream& to,
                const std::function<bool(size_t, Log&, std::string&)>& job);

}  // namespace tvr
