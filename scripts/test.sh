#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every test: the host unit tests on the simulated PC (plain and under
# AddressSanitizer + UBSan), a short fuzz run, the release (scripts/release.sh),
# the page (web/) in a browser, and the end-to-end tests of the real .EXE
# files in DOSBox, DOSBox-X and on FreeDOS in QEMU, and of the release.
#   scripts/test.sh                 everything (CI runs this)
#   scripts/test.sh --quick         the unit tests plain and under the
#                                   sanitizers, the fuzz smoke and the
#                                   end-to-end tests of DOSBox-X alone
#   scripts/test.sh [--quick] ARGS  ARGS go to tests/e2e/run.sh (files, names)
# After the build the phases run side by side: the end-to-end tests that
# measure sound in the foreground, one session at a time, everything else
# at a lower priority in the background, each into its own log under
# build/test-logs/ (its end printed at the end, all of it if it failed).
# Every phase's time is printed, and a table of them at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
e2e_args=()
for arg in "$@"; do
    case "$arg" in
        --quick) quick=1 ;;
        -h|--help) sed -n '3,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) e2e_args+=("$arg") ;;
    esac
done
jobs="$(nproc)"
logs=build/test-logs
start=$(date +%s)
names=()
declare -A took result pid

# The time since the start, as m:ss.
clock() { local s=$(( $(date +%s) - start )); printf '%d:%02d' $((s / 60)) $((s % 60)); }

# foreground NAME CMD...: runs CMD with its output on the terminal.
foreground() {
    local name=$1 t0=$(date +%s) rc=0
    shift
    names+=("$name")
    echo "== $name (at $(clock))"
    "$@" || rc=$?
    took[$name]=$(( $(date +%s) - t0 ))
    result[$name]=$([ $rc -eq 0 ] && echo ok || echo "FAILED ($rc)")
    echo "== $name: ${result[$name]} in ${took[$name]} s"
    return $rc
}

# background NICE NAME CMD...: starts CMD (a command, or a function of this
# script whose steps are joined by &&: set -e does not reach into it here)
# at niceness NICE with its output into $logs/NAME.log.
background() {
    local level=$1 name=$2
    shift 2
    names+=("$name")
    echo "== $name: started at $(clock), log in $logs/$name.log"
    ( renice -n "$level" -p "$BASHPID" >/dev/null
      # the builds' disk work gives way too
      [ "$level" -ge 19 ] && { ionice -c 3 -p "$BASHPID" 2>/dev/null || true; }
      t0=$(date +%s); rc=0; "$@" >"$logs/$name.log" 2>&1 || rc=$?
      echo "$(( $(date +%s) - t0 )) $rc" >"$logs/$name.status"
      echo "== $name: $([ $rc -eq 0 ] && echo ok || echo "FAILED ($rc)") in $(( $(date +%s) - t0 )) s (at $(clock); its log follows at the end)"
      exit $rc ) &
    pid[$name]=$!
}

# read_status NAME: a background phase's time and result from its status file.
read_status() {
    local t=? r=
    [ -f "$logs/$1.status" ] && read -r t r <"$logs/$1.status"
    took[$1]=$t
    if [ -z "$r" ]; then result[$1]="not ended"
    elif [ "$r" -eq 0 ]; then result[$1]=ok
    else result[$1]="FAILED ($r)"; fi
}

# finish NAME: waits for a background phase and prints its log (the end of
# it when the phase passed).
finish() {
    local name=$1 rc=0
    wait "${pid[$name]}" || rc=$?
    read_status "$name"
    if [ "${result[$name]}" = ok ]; then
        echo "== $name: ok in ${took[$name]} s; the end of its log ($logs/$name.log):"
        tail -n 4 "$logs/$name.log"
    else
        echo "== $name (its whole log)"
        cat "$logs/$name.log"
        echo "== $name: ${result[$name]} in ${took[$name]} s"
    fi
    [ "${result[$name]}" = ok ]
}

summary() {
    echo "== phases (wall clock each; after the build they overlap)"
    local n
    for n in "${names[@]}"; do
        [ -n "${pid[$n]:-}" ] && [ -z "${result[$n]:-}" ] && read_status "$n"
        printf '   %-38s %5s s  %s\n' "$n" "${took[$n]:-?}" "${result[$n]:-not run}"
    done
    echo "== scripts/test.sh$([ $quick -eq 1 ] && echo " --quick"): $(clock) in all"
}

status=0
trap 'summary' EXIT

foreground "build" scripts/build.sh
rm -rf "$logs" && mkdir -p "$logs"
# the pinned npm packages, once, before runs side by side would race for them
(cd tests/e2e && ./run.sh --install)

# Everything but the sound-measuring end-to-end tests runs at a lower
# priority (nice), so that those keep the processor time they need in real
# time while the rest shares what is left.
background 19 "unit tests" ctest --test-dir build --output-on-failure -j"$jobs"
sanitizers() {
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTVR_SANITIZE=ON -DTVR_DOS=OFF >/dev/null &&
    cmake --build build-asan -j"$jobs" --target unit_tests &&
    ctest --test-dir build-asan --output-on-failure -j"$jobs"
}
background 19 "sanitizers (ASan + UBSan)" sanitizers
background 19 "fuzz smoke" scripts/fuzz.sh

e2e=(env TVR_BUILD="$PWD/build" TVR_DIST="$PWD/dist" tests/e2e/run.sh)
e2e_user=("${e2e_args[@]+"${e2e_args[@]}"}")
if [ $quick -eq 1 ]; then
    background 10 "e2e without sound, DOSBox-X" "${e2e[@]}" --quiet --machine dosboxx --except release.test.mjs "${e2e_user[@]+"${e2e_user[@]}"}"
else
    # The page's tests and release.test.mjs need the release; it builds the
    # page into build-release/ through the page's cache in build/, which
    # web/build.sh build then finds filled.
    release_and_page() {
        echo "-- release (scripts/release.sh: a clean build into build-release/, the archives into dist/)" &&
        scripts/release.sh &&
        echo "-- the page (web/build.sh into build/web/, its tests in Debian's chromium)" &&
        web/build.sh build &&
        tests/web/run.sh &&
        echo "-- the release's end-to-end tests (release.test.mjs checks dist/)" &&
        "${e2e[@]}" --quiet release.test.mjs
    }
    background 19 "release, the page, release.test.mjs" release_and_page
    quiet_e2e() {
        # With fewer than 4 cores the builds left QEMU without the time to
        # boot FreeDOS (30 s) beside them: there these wait for the builds,
        # and then run two files at a time.
        local more=()
        if [ "$jobs" -lt 4 ]; then
            local n
            for n in "sanitizers (ASan + UBSan)" "fuzz smoke" "release, the page, release.test.mjs"; do
                while [ ! -f "$logs/$n.status" ]; do sleep 2; done
            done
            echo "-- after the builds (at $(clock))"
            more=(--jobs 2)
        fi
        "${e2e[@]}" --quiet "${more[@]+"${more[@]}"}" --except release.test.mjs "${e2e_user[@]+"${e2e_user[@]}"}"
    }
    background 10 "e2e without sound, side by side" quiet_e2e
fi

# With fewer than 4 cores the sound-measuring tests wait for all the rest:
# QEMU plays in real time, and on 2 cores beside the end-to-end tests
# without sound it measured a 200 ms tone as 248 ms.
if [ "$jobs" -lt 4 ]; then
    for n in "${names[@]}"; do
        [ -n "${pid[$n]:-}" ] || continue
        while [ ! -f "$logs/$n.status" ] && kill -0 "${pid[$n]}" 2>/dev/null; do sleep 2; done
    done
    echo "-- the rest done (at $(clock)): the sound-measuring tests alone on the machine now"
fi

if [ $quick -eq 1 ]; then
    foreground "e2e measuring sound, DOSBox-X" "${e2e[@]}" --sound --machine dosboxx --except release.test.mjs "${e2e_user[@]+"${e2e_user[@]}"}" || status=1
else
    foreground "e2e measuring sound, one at a time" "${e2e[@]}" --sound --except release.test.mjs "${e2e_user[@]+"${e2e_user[@]}"}" || status=1
fi

for n in "${names[@]}"; do
    [ -n "${pid[$n]:-}" ] && { finish "$n" || status=1; }
done
exit $status
