#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every test: the host unit tests on the simulated PC (plain and under
# AddressSanitizer + UBSan), a short fuzz run, the release (scripts/release.sh),
# then the end-to-end tests of the real .EXE files in DOSBox, DOSBox-X and on
# FreeDOS in QEMU, and of the release; the page (web/) in a browser.  Each runner prints its own summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

scripts/build.sh

echo "== unit tests (simulated PC)"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTVR_SANITIZE=ON -DTVR_DOS=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target unit_tests
ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== fuzz smoke (libFuzzer, a few seconds per target; scripts/fuzz.sh SECONDS for longer)"
scripts/fuzz.sh

echo "== release (scripts/release.sh: a clean build into build-release/, the archives into dist/)"
scripts/release.sh

echo "== the page (web/build.sh into build/web/, its tests in Debian's chromium; release.test.mjs checks dist/)"
web/build.sh build
TVR_DIST="$PWD/dist" tests/web/run.sh

echo "== end-to-end tests (DOSBox, DOSBox-X, FreeDOS on QEMU; release.test.mjs checks dist/)"
TVR_BUILD="$PWD/build" TVR_DIST="$PWD/dist" tests/e2e/run.sh "$@"
