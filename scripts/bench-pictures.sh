#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Screen files for the packed-intro benchmark (tests/e2e/bench/pack.mjs
# --pictures DIR) made from pictures nobody here made: photographs and
# artwork from Debian's packages (scikit-image's data pictures, matplotlib's
# samples, desktop-base's backgrounds and logos), each imported by tvr
# import dithered (NAME-d.scr) and not (NAME-n.scr), photographs as
# photo-NAME.  The packages are fetched with apt-get download and unpacked
# into a cache folder, not installed: nothing of them reaches the tests.
#   scripts/bench-pictures.sh DIR [BUILD-FOLDER]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: scripts/bench-pictures.sh DIR [BUILD-FOLDER]" >&2; exit 2; }
out="$1"
build="$(realpath "${2:-build}")"
tvr="$build/tools/tvr"
[ -x "$tvr" ] || { echo "bench-pictures: $tvr missing: build first (scripts/build.sh)" >&2; exit 1; }
cache="$build/bench-pictures"
mkdir -p "$cache" "$out"
packages=(python3-skimage python-matplotlib-data desktop-base)
if [ ! -d "$cache/x" ]; then
    (cd "$cache" && apt-get download "${packages[@]}")
    for deb in "$cache"/*.deb; do dpkg-deb -x "$deb" "$cache/x"; done
fi
sk="$cache/x/usr/lib/python3/dist-packages/skimage/data"
mpl="$cache/x/usr/share/matplotlib/mpl-data/sample_data"
db="$cache/x/usr/share/desktop-base"
# NAME FILE [tvr import options]
pictures=(
    "photo-astronaut $sk/astronaut.png"
    "photo-coffee $sk/coffee.png"
    "photo-chelsea $sk/chelsea.png"
    "photo-motorcycle $sk/motorcycle_left.png"
    "photo-hubble $sk/hubble_deep_field.jpg"
    "photo-grace-hopper $mpl/grace_hopper.jpg"
    "wallpaper-joy $db/joy-theme/login/sddm-preview.jpg"
    "wallpaper-lines $db/lines-theme/login/sddm-preview.jpg"
    "wallpaper-softwaves $db/softwaves-theme/login/sddm-preview.jpg"
    "wallpaper-homeworld $db/homeworld-theme/grub/grub-4x3.png"
    "logo-debian $db/debian-logos/logo-text-256.png"
    "logo-skimage $sk/logo.png"
    "icons-minduka $mpl/Minduka_Present_Blue_Pack.png"
)
for entry in "${pictures[@]}"; do
    read -r name file <<<"$entry"
    "$tvr" import "$file" "$out/$name-d.scr" >/dev/null
    "$tvr" import "$file" "$out/$name-n.scr" --dither off >/dev/null
done
ls "$out"
