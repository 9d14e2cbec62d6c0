#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The main command: builds the suite, makes the sample screen file, has
# TVR_CMP.EXE compile it into DEMO.EXE in a headless DOSBox, shows the
# viewer's figures and plays DEMO.EXE, saving pictures of it in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
mkdir -p build/demo
build/tools/mkscreen build/demo/DEMO.SCR --pattern demo >/dev/null
scripts/npm-ci.sh
node scripts/demo.mjs build
cat <<MSG

The demo intro is build/demo/DEMO.EXE (the picture: build/demo/DEMO.SCR).
Pictures of it: build/demo/fade-in.png, build/demo/picture.png, build/demo/fade-out.png;
the compiler's and the viewer's screens: build/demo/compiler.png, build/demo/viewer-panel.png.
To run it in DOSBox:  dosbox build/demo/DEMO.EXE   (or mount the folder as C: and type DEMO)
All five programs are in build/dos/.
MSG
