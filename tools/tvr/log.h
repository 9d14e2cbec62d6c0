// SPDX-License-Identifier: GPL-3.0-or-later
// What a command tells the user besides its errors, always on standard error
// (standard output carries data only): one report line per file written,
// nothing of it with -q, and with -v each stage and how long it took.
#pragma once
#include <chrono>
#include <ostream>
#include <string>

namespace tvr {

class Log {
public:
    enum Level { Quiet, Normal, Verbose };
    // Quiet and to nowhere: what a command says when nobody listens.
    Log() = default;
    // Implicit, so that a stream given where a Log is wanted is one at the
    // normal level.
    Log(std::ostream& to, Level level = Normal) : to_(&to), level_(level) {}

    // Whose stages the lines name (the output, as messages give it).
    void Subject(const std::string& name) { subject_ = name; }
    // Verbose: "SUBJECT: WHAT (T ms)", T the time since the last stage.
    void Stage(const std::string& what);
    // The command's report: "SUBJECT: LINE", with -v the whole time after it.
    void Report(const std::string& line);
    Level level() const { return level_; }
    std::ostream* stream() const { return to_; }

private:
    using Clock = std::chrono::steady_clock;
    static std::string Ms(Clock::duration d);
    std::ostream* to_ = nullptr;
    Level level_ = Quiet;
    std::string subject_;
    Clock::time_point start_ = Clock::now(), last_ = start_;
};

}  // namespace tvr
