#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the build and the tests need on a Debian machine (as root),
# and only what is missing.
set -euo pipefail

packages=(cmake make g++ binutils coreutils libgtest-dev clang libclang-rt-14-dev)
# tvr, the host tool: picture reading (JPEG through libjpeg-turbo, its EXIF
# orientation; WebP and TIFF),
# colour reduction, PNG/GIF/WAV writing, options.
packages+=(pkg-config libstb-dev libpng-dev zlib1g-dev libimagequant-dev libgif-dev libsndfile1-dev libcli11-dev libexif-dev time)
packages+=(libjpeg-dev libwebp-dev libtiff-dev)
# The check of tvr's manual page.
packages+=(groff-base)
# The real-kernel test bed: FreeDOS on an emulated PC (SeaBIOS), FAT images.
packages+=(qemu-system-x86 mtools dosfstools)
# The release (scripts/release.sh) and its checks: zip archives, the Debian
# package's library dependencies (dpkg-shlibdeps), lintian.
packages+=(git zip unzip dpkg-dev lintian)
# The page (web/build.sh, tests/web): tvr built to WebAssembly by Debian's
# emscripten, its libraries from Debian's source packages (dpkg-source
# unpacks them), and Debian's chromium for the page's tests.
packages+=(emscripten dpkg-dev chromium)
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
