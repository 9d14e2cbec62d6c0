#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the end-to-end tests (Node's built-in test runner, one file and one
# emulator session at a time).
#   ./run.sh                       all tests/e2e/*.test.mjs
#   ./run.sh harness.test.mjs ...  only these files
#   ./run.sh tone                  only tests whose name matches /tone/
#   ./run.sh x.test.mjs 'exit code'   both
set -euo pipefail
cd "$(dirname "$0")"

if ! command -v node >/dev/null; then
  echo "run.sh: node (20 or later) is needed" >&2
  exit 2
fi
for tool in as ld; do
  if ! command -v "$tool" >/dev/null; then
    echo "run.sh: GNU $tool is needed to build the fixtures (apt-get install binutils)" >&2
    exit 2
  fi
done

# (Re)install the pinned packages when node_modules is missing or older
# than the lock file.
stamp=node_modules/.tavrolin-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ] || [ ! -d node_modules/emulators ]; then
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi

files=()
patterns=()
for arg in "$@"; do
  if [ -f "$arg" ]; then
    files+=("$arg")
  elif [ -f "${arg}.test.mjs" ]; then
    files+=("${arg}.test.mjs")
  else
    patterns+=("$arg")
  fi
done
if [ ${#files[@]} -eq 0 ]; then
  shopt -s nullglob
  files=(*.test.mjs)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "run.sh: no test files" >&2
  exit 2
fi

args=(--test --test-concurrency=1 --test-reporter=spec)
for p in "${patterns[@]+"${patterns[@]}"}"; do
  args+=(--test-name-pattern="$p")
done
exec node "${args[@]}" "${files[@]}"
