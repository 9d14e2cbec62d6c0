#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the page's tests (Node's test runner, one file and one browser at a
# time) against build/web (web/build.sh makes it; TVR_BUILD names another
# build folder).
#   ./run.sh                 all tests/web/*.test.mjs
#   ./run.sh page.test.mjs   only these files
set -euo pipefail
cd "$(dirname "$0")"
build="${TVR_BUILD:-$PWD/../../build}"
[ -f "$build/web/index.html" ] || { echo "run.sh: $build/web is missing (web/build.sh makes it)" >&2; exit 2; }
[ -x /usr/bin/chromium ] || { echo "run.sh: Debian's chromium is needed (scripts/setup.sh installs it)" >&2; exit 2; }
# (Re)install the pinned driver when node_modules is missing or older than
# the lock file; playwright-core brings no browser of its own.
stamp=node_modules/.tavrolin-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ] || [ ! -d node_modules/playwright-core ]; then
    npm ci --no-audit --no-fund --loglevel=error
    echo "$want" >"$stamp"
fi
files=("$@")
((${#files[@]})) || files=(*.test.mjs)
TVR_BUILD="$build" node --test --test-concurrency=1 "${files[@]}"
