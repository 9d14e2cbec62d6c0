// SPDX-License-Identifier: GPL-3.0-or-later
// Report and stage lines of tvr's commands.
#include "tools/tvr/log.h"

#include <cstdio>

namespace tvr {

std::string Log::Ms(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", std::chrono::duration<double, std::milli>(d).count());
    return text;
}

void Log::Stage(const std::string& what) {
    Clock::time_point now = Clock::now();
    if (to_ && level_ == Verbose) *to_ << subject_ << ": " << what << " (" << Ms(now - last_) << ")\n";
    // Moved on at every level, printed or not, so a time covers only what ran since the previous
    // call.
    last_ = now;
}

void Log::Report(const std::string& line) {
    if (!to_ || level_ == Quiet) return;
    *to_ << subject_ << ": " << line;
    // Measured from the Log's construction, not from the last stage; last_ is neither read nor
    // moved here.
    if (level_ == Verbose) *to_ << " (" << Ms(Clock::now() - start_) << " in all)";
    *to_ << "\n";
}

}  // namespace tvr
