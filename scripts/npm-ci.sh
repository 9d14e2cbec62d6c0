#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the end-to-end tests' node packages (the pinned emulators) when
# they are missing or older than the lock file.
set -euo pipefail
cd "$(dirname "$0")/../tests/e2e"
if [ ! -d node_modules/emulators ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
fi
