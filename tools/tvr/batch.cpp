// SPDX-License-Identifier: GPL-3.0-or-later
// Several inputs in one run.
#include "tools/tvr/batch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "tools/tvr/screen.h"

namespace fs = std::filesystem;

namespace tvr {

// Names the outputs of a batch and runs its jobs over several threads. BatchOutputs settles the
// output paths and refuses clashes, with DosName as one way to name them; RunBatch then works
// through the indexes. Its threads share a counter that hands out inputs and, under one mutex, the
// finished texts and flags, from which the lines are written in input order.
std::string DosName(const fs::path& input, const std::string& ext) {
    std::string stem = input.filename().string();
    size_t dot = stem.rfind('.');
    // A leading dot is part of the stem: ".logo" stays whole, "a.b.png" becomes "a.b".
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    std::string name;
    for (char c : stem) {
        unsigned char u = (unsigned char)std::toupper((unsigned char)c);
        // The test of u comes first because strchr also finds the closing null.
        bool taken = (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || (u && std::strchr("!#$%&'()-@^_`{}~", u));
        if (name.size() < 8) name += taken ? (char)u : '_';
    }
    return name + ext;
}

bool BatchOutputs(const std::vector<std::string>& inputs, const fs::path& dir,
                  const std::function<std::string(const fs::path&)>& name, std::vector<fs::path>& outputs,
                  std::string& err) {
    outputs.clear();
    std::map<std::string, size_t> taken;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (IsStdio(inputs[i])) {
            err = "'-' (standard input) has no name to give its output; name the output in place of -d";
            return false;
        }
        fs::path out = dir / name(inputs[i]);
        // Paths are compared in normal form, so "out/./A.SCR" and "out/A.SCR" clash.
        auto [at, fresh] = taken.emplace(out.lexically_normal().string(), i);
        if (!fresh) {
            err = inputs[at->second] + " and " + inputs[i] + " would both be written to " + out.string() +
                  "; rename one or make them in two runs";
            return false;
        }
        outputs.push_back(out);
    }
    return true;
}

size_t RunBatch(size_t n, Log::Level level, std::ostream& to,
                const std::function<bool(size_t, Log&, std::string&)>& job) {
    std::vector<std::string> said(n);
    std::vector<bool> done(n, false), failed(n, false);
    std::mutex m;
    size_t shown = 0;
    std::atomic<size_t> taken{0};
    auto work = [&] {
        for (size_t i; (i = taken++) < n;) {
            std::ostringstream lines;
            Log log(lines, level);
            std::string err;
            bool ok = job(i, log, err);
            if (!ok) lines << "tvr: " << err << "\n";
            std::lock_guard<std::mutex> lock(m);
            said[i] = lines.str();
            done[i] = true;
            // The flags of vector<bool> share bytes, so they too are written under the lock.
            failed[i] = !ok;
            // Whatever is finished in input order is told now.
            for (; shown < n && done[shown]; ++shown) {
                to << said[shown];
                to.flush();
                said[shown].clear();
            }
        }
    };
    // hardware_concurrency may give 0, hence the 1. The calling thread is one of the workers, so
    // the pool starts from 1.
    size_t threads = std::min<size_t>(n, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    return (size_t)std::count(failed.begin(), failed.end(), true);
}

}  // namespace tvr
