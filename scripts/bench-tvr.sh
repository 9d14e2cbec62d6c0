#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times tvr on the host: import of generated photograph-like pictures
# (1920 x 1080 PNG, baseline JPEG and a detailed progressive JPEG of fine
# texture at quality 95, 320 x 200 PNG), and preview of an intro made from
# the 1920 x 1080 PNG's default (dithered) import (animated PNG and GIF, with
# its WAV), each with its wall clock, processor time (user + system) and peak
# memory (/usr/bin/time -v).  Three runs each; then where a 1920 x 1080
# import's time goes (build/tools/picquality stages).
#   scripts/bench-tvr.sh [BUILD-FOLDER]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
tvr="$build/tools/tvr"
stub="$build/dos/TVR_EXE.EXE"
for f in "$tvr" "$build/tools/mkphoto" "$build/tools/picquality" "$stub"; do
    [ -x "$f" ] || { echo "bench-tvr: $f missing: build first (scripts/build.sh)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench-tvr: /usr/bin/time missing (apt-get install time)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build/tools/mkphoto" "$work/photo.png" 1920 1080
"$build/tools/mkphoto" "$work/photo.jpg" 1920 1080
"$build/tools/mkphoto" "$work/detailed.jpg" 1920 1080 --progressive --detailed
"$build/tools/mkphoto" "$work/small.png" 320 200

# run LABEL command...: wall seconds and peak resident memory of one run
run() {
    local label="$1"
    shift
    /usr/bin/time -v "$@" >/dev/null 2>"$work/time.txt"
    local wall user sys rss
    wall="$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")"
    user="$(sed -n 's/.*User time (seconds): //p' "$work/time.txt")"
    sys="$(sed -n 's/.*System time (seconds): //p' "$work/time.txt")"
    rss="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
    printf '%-44s %10s s %8.2f s %8d KB\n' "$label" "${wall#0:}" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$rss"
}

echo "tvr on $(nproc) cores: $(uname -sr), $(g++ --version | head -1)"
printf '%-44s %12s %10s %11s\n' "what" "wall" "processor" "peak RSS"
for i in 1 2 3; do run "import 1920x1080 PNG (dither on)" "$tvr" import "$work/photo.png" "$work/photo.scr"; done
for i in 1 2 3; do run "import 1920x1080 PNG (dither off)" "$tvr" import "$work/photo.png" "$work/plain.scr" --dither off; done
for i in 1 2 3; do run "import 1920x1080 JPEG (dither on)" "$tvr" import "$work/photo.jpg" "$work/jpeg.scr"; done
for i in 1 2 3; do run "import 1920x1080 progressive JPEG (detailed)" "$tvr" import "$work/detailed.jpg" "$work/detailed.scr"; done
for i in 1 2 3; do run "import 320x200 PNG (dither on)" "$tvr" import "$work/small.png" "$work/small.scr"; done
echo "detailed.jpg: $(stat -c %s "$work/detailed.jpg") bytes"
for f in photo.png photo.jpg detailed.jpg; do echo "import $f: $("$build/tools/picquality" stages "$work/$f" 9)"; done
# the intro from the default import, as a user makes it
"$tvr" import -q "$work/photo.png" "$work/photo.scr"
"$tvr" intro -q "$work/photo.scr" -o "$work/PHOTO.EXE" --fade-in --fade-out --fade-in-sound --fade-out-sound \
    --delay 20 --stub "$stub"
"$tvr" info "$work/PHOTO.EXE" | grep -E '^(colours|fade-in:)'
for i in 1 2 3; do run "preview to APNG + WAV (hold 1 s)" "$tvr" preview "$work/PHOTO.EXE" "$work/show.png" --wav "$work/show.wav"; done
for i in 1 2 3; do run "preview to GIF (hold 1 s)" "$tvr" preview "$work/PHOTO.EXE" "$work/show.gif"; done
"$tvr" preview "$work/PHOTO.EXE" "$work/show.png" --wav "$work/show.wav"
echo "sizes: APNG $(stat -c %s "$work/show.png") bytes, GIF $(stat -c %s "$work/show.gif") bytes, WAV $(stat -c %s "$work/show.wav") bytes"
