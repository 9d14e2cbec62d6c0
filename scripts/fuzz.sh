#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets (tests/fuzz, clang++, build-fuzz/) and runs
# each for SECONDS (default: a short smoke of a few seconds) from its
# committed corpus tests/fuzz/corpus/<name>/, all targets in parallel.  New
# inputs go to build-fuzz/corpus/<name>/, findings to build-fuzz/findings/<name>/.
# Prints executions, executions per second, coverage and findings per target;
# fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-4}"
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTVR_FUZZ=ON -DTVR_DOS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets >/dev/null

# Longest input per target: enough for its choices, small enough to stay fast.
declare -A maxlen=([player_fuzz]=4096 [viewer_fuzz]=2048 [compile_fuzz]=512 [forms_fuzz]=512
                   [paths_fuzz]=1024 [mcb_fuzz]=1024 [picture_fuzz]=8192 [packed_fuzz]=8192)
targets=()
for src in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done

pids=()
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t" "$build/findings/$t" "tests/fuzz/corpus/$t"
    "$build/tests/fuzz/$t" "$build/corpus/$t" "tests/fuzz/corpus/$t" \
        -max_total_time="$seconds" -max_len="${maxlen[$t]:-1024}" -timeout=30 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$t/" >"$build/findings/$t.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    wait "${pids[$i]}" || true
    log="$build/findings/$t.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    found=$(find "$build/findings/$t" -type f | wc -l)
    printf '%-14s %6ss  %9s executions  %7s exec/s  coverage %5s  findings %s\n' \
        "$t" "$seconds" "${runs:-?}" "${rate:-?}" "${cov:-?}" "$found"
    if [ "$found" -ne 0 ] || [ -z "$runs" ]; then
        status=1
        grep -m1 -A3 'property broken\|ERROR: ' "$log" || tail -5 "$log"
        find "$build/findings/$t" -type f | sed 's/^/    finding: /'
    fi
done
exit "$status"
