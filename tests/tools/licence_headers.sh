#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file the repository tracks names its licence in an SPDX line
# among its first three lines: GPL-3.0-or-later, but for the page's own
# files, which call the emulator (GPL version 2 only) and so are
# GPL-2.0-or-later (web/NOTICE says why).  Outside a git checkout (the sources of a
# release unpacked somewhere) there is no list of tracked files: skipped.
#   licence_headers.sh SOURCE_DIR
set -euo pipefail
cd "$1"
git rev-parse --git-dir >/dev/null 2>&1 || { echo "not a git checkout: skipped"; exit 77; }
missing=0
while IFS= read -r -d '' f; do
    [ -f "$f" ] || continue
    case "$f" in
        web/index.html | web/page.js | web/tavrolin.js) want=GPL-2.0-or-later ;;
        *) want=GPL-3.0-or-later ;;
    esac
    if ! head -n 3 "$f" | grep -q "SPDX-License-Identifier: $want"; then
        echo "no 'SPDX-License-Identifier: $want' line in the first three lines: $f"
        missing=$((missing + 1))
    fi
done < <(git ls-files -z -- '*.cpp' '*.h' '*.c' '*.S' '*.s' '*.mjs' '*.js' '*.html' '*.sh' '*.cmake' '*.ld' '*CMakeLists.txt' '.ci/run')
if ((missing)); then
    echo "$missing source files without the licence line"
    exit 1
fi
echo "every tracked source file names its licence"
