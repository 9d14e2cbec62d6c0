#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How close tvr's import comes to each photograph, beside the general tools:
# every photograph is fitted to the screen as tvr fits it (build/tools/picquality
# fit), then reduced to 256 colours by
#   tvr        tvr import (dithered) and tvr export, as the DAC shows it;
#   pngquant   pngquant 256 of the fitted picture, then every component rounded
#              to the DAC's 6-bit grid, which is what the screen would show;
#   pq post2   pngquant 256 --posterize 2: its palette chosen on that grid
#              (its colours' low two bits repeat their top two, as the DAC's
#              do) and dithered against it; the rounding changes nothing;
#   magick     ImageMagick's convert -colors 256, rounded the same way;
# and measured against the fitted picture over the picture area (without the
# black bars): PSNR in dB (higher is closer) and the mean CIEDE2000 colour
# difference (lower is closer).  "pngquant 8-bit" is pngquant before the
# rounding, for reference: no 6-bit palette can reach it.
# The photographs are those shipped by Debian's python3-skimage and
# python-matplotlib-data; without them installed, the two packages are
# fetched with apt-get download and unpacked into BUILD/bench-pictures.
#   scripts/bench-quality.sh [BUILD-FOLDER]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
tvr="$build/tools/tvr"
pq="$build/tools/picquality"
for f in "$tvr" "$pq"; do
    [ -x "$f" ] || { echo "bench-quality: $f missing: build first (scripts/build.sh)" >&2; exit 1; }
done

# Debian's ImageMagick 6 by its own path, whatever else is called convert.
magick=/usr/bin/convert-im6.q16
missing=()
command -v pngquant >/dev/null || missing+=(pngquant)
[ -x "$magick" ] || missing+=(imagemagick)
if [ ${#missing[@]} -gt 0 ]; then
    [ "$(id -u)" = 0 ] || { echo "bench-quality: needs ${missing[*]} (apt-get install ${missing[*]})" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The photographs: installed, or unpacked from the packages.
skimage=/usr/lib/python3/dist-packages/skimage/data
mpl=/usr/share/matplotlib/mpl-data/sample_data
if [ ! -f "$skimage/astronaut.png" ] || [ ! -f "$mpl/grace_hopper.jpg" ]; then
    cache="$build/bench-pictures"
    skimage="$cache/usr/lib/python3/dist-packages/skimage/data"
    mpl="$cache/usr/share/matplotlib/mpl-data/sample_data"
    if [ ! -f "$skimage/astronaut.png" ] || [ ! -f "$mpl/grace_hopper.jpg" ]; then
        mkdir -p "$cache/debs"
        (cd "$cache/debs" && apt-get download -qq python3-skimage python-matplotlib-data 2>/dev/null) || {
            echo "bench-quality: cannot fetch python3-skimage and python-matplotlib-data (apt-get update first?)" >&2
            exit 1
        }
        for d in "$cache"/debs/*.deb; do dpkg-deb -x "$d" "$cache"; done
    fi
fi
photos=("$skimage/astronaut.png" "$skimage/chelsea.png" "$skimage/coffee.png" "$skimage/motorcycle_left.png"
        "$skimage/rocket.jpg" "$skimage/hubble_deep_field.jpg" "$skimage/retina.jpg" "$skimage/ihc.png"
        "$mpl/grace_hopper.jpg")

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "$("$tvr" --version), $(pngquant --version | head -1 | sed 's/^/pngquant /'), $("$magick" -version | head -1 | sed 's/^Version: //')"
printf '%-22s %-9s | %-15s | %-15s | %-15s | %-15s | %-15s | %s\n' "" "" "tvr" "pngquant 6-bit" "pq post2" \
    "magick 6-bit" "pngquant 8-bit" "tvr - pngquant"
printf '%-22s %-9s | %7s %7s | %7s %7s | %7s %7s | %7s %7s | %7s %7s | %s\n' "photograph" "size" dB dE00 dB dE00 dB dE00 \
    dB dE00 dB dE00 dB
rows=()
for photo in "${photos[@]}"; do
    name="$(basename "$photo")"
    read -r w h left top width height < <("$pq" fit "$photo" "$work/fitted.png")
    area="$left $top $width $height"
    "$tvr" import -q "$photo" "$work/tvr.scr"
    "$tvr" export -q "$work/tvr.scr" "$work/tvr.png"
    pngquant 256 --force --output "$work/pq8.png" "$work/fitted.png"
    "$pq" round6 "$work/pq8.png" "$work/pq6.png"
    pngquant 256 --posterize 2 --force --output "$work/pqp8.png" "$work/fitted.png"
    "$pq" round6 "$work/pqp8.png" "$work/pqp.png"
    "$magick" "$work/fitted.png" -colors 256 "$work/im8.png"
    "$pq" round6 "$work/im8.png" "$work/im6.png"
    # shellcheck disable=SC2086  # the area is four numbers
    read -r t_db t_de < <("$pq" compare "$work/fitted.png" $area "$work/tvr.png")
    read -r p_db p_de < <("$pq" compare "$work/fitted.png" $area "$work/pq6.png")
    read -r o_db o_de < <("$pq" compare "$work/fitted.png" $area "$work/pqp.png")
    read -r m_db m_de < <("$pq" compare "$work/fitted.png" $area "$work/im6.png")
    read -r q_db q_de < <("$pq" compare "$work/fitted.png" $area "$work/pq8.png")
    printf '%-22s %-9s | %7s %7s | %7s %7s | %7s %7s | %7s %7s | %7s %7s | %+.2f\n' "$name" "${w}x${h}" \
        "$t_db" "$t_de" "$p_db" "$p_de" "$o_db" "$o_de" "$m_db" "$m_de" "$q_db" "$q_de" \
        "$(awk -v t="$t_db" -v p="$p_db" 'BEGIN { print t - p }')"
    rows+=("$t_db $t_de $p_db $p_de $o_db $o_de $m_db $m_de $q_db $q_de")
done
# The mean of each column over the photographs.
printf '%s\n' "${rows[@]}" | awk '{ for (i = 1; i <= 10; i++) s[i] += $i } END {
    printf "%-22s %-9s |", "mean of " NR, ""
    for (i = 1; i <= 10; i += 2) printf " %7.2f %7.3f |", s[i] / NR, s[i + 1] / NR
    printf " %+.2f\n", (s[1] - s[3]) / NR }'
