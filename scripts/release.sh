#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the release from a clean build, into dist/ (or OUTDIR):
#   TVR101.ZIP                 the DOS archive: the five programs, TAVROLIN.TXT
#                              (the manual), FILE_ID.DIZ and COPYING (the GNU GPL
#                              version 3), 8.3 names only
#   TAVROLIN.ZIP               the FreeDOS package: APPINFO\TAVROLIN.LSM,
#                              BIN\*.EXE, DOC\TAVROLIN\, SOURCE\TAVROLIN\SOURCES.ZIP
#   tavrolin_1.01_<arch>.deb   tvr and the DOS programs for Debian (CPack)
#   tavrolin-web-1.01.zip      the page (web/build.sh): static files for any web server
#   SHA256SUMS
# Two runs from the same commit give byte-identical files: every time stamp
# is the commit's (or SOURCE_DATE_EPOCH), every list is sorted.
#   scripts/release.sh [--no-build] [OUTDIR]
# --no-build packages the previous run's build-release/ again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=1
out=dist
for arg in "$@"; do
    case "$arg" in
        --no-build) build=0 ;;
        -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "release.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
        *) out=$arg ;;
    esac
done

version=$(sed -n 's/^#define TVR_VERSION "\(.*\)"$/\1/p' common/version.h)  # the suite's one version
short=${version//./}
copying="GPL v3 or later"
programs=(TVR_CAP.EXE TVR_CMP.EXE TVR_EXE.EXE TVR_SND.EXE TVR_VIEW.EXE)

if ! git rev-parse --verify -q HEAD >/dev/null 2>&1; then
    echo "release.sh: needs a git checkout with a commit (the sources and the time stamps come from it)" >&2
    exit 2
fi
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}"
export TZ=UTC LC_ALL=C
umask 022
if ! git diff --quiet HEAD -- 2>/dev/null; then
    echo "release.sh: the working tree has changes that are not committed; SOURCES.ZIP holds the last commit" >&2
fi

bdir=$root/build-release
# Debian's hardening for tvr (the DOS programs have their own toolchain file
# and flags, which these do not reach).
hardening="-D_FORTIFY_SOURCE=2 -fstack-protector-strong"
if ((build)); then
    scripts/setup.sh
    rm -rf "$bdir"
    mkdir -p "$bdir"
    maintainer=
    if [ -n "${DEBEMAIL:-}" ]; then maintainer="${DEBFULLNAME:-$(git log -1 --format=%cn)} <$DEBEMAIL>"; fi
    if ! { cmake -S . -B "$bdir" -DCMAKE_BUILD_TYPE=Release -DTVR_MAINTAINER="$maintainer" -DCMAKE_INSTALL_PREFIX=/usr -DTVR_TESTS=OFF \
                 -DCMAKE_CXX_FLAGS="$hardening" -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro,-z,now" &&
           cmake --build "$bdir" -j"$(nproc)"; } >"$bdir/build.log" 2>&1; then
        tail -n 40 "$bdir/build.log" >&2
        echo "release.sh: the build failed (all of it in $bdir/build.log)" >&2
        exit 1
    fi
elif [ ! -f "$bdir/CPackConfig.cmake" ]; then
    echo "release.sh: --no-build needs an earlier run's build-release/" >&2
    exit 2
fi
for p in "${programs[@]}"; do
    [ -f "$bdir/dos/$p" ] || { echo "release.sh: $bdir/dos/$p was not built" >&2; exit 1; }
done

stage=$bdir/stage
rm -rf "$stage"
mkdir -p "$stage"
# Text for DOS: code page 437, CR LF line ends.
dos_text() { iconv -f UTF-8 -t CP437 "$1" | sed 's/$/\r/' > "$2"; }
# Every file and folder dated SOURCE_DATE_EPOCH; zip -k stores DOS names and
# attributes only, -X no extra fields (Unix times, owners): nothing of this
# machine or this moment gets in.
stamp() { find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +; }
dos_zip() { # ZIP DIR ENTRY...
    local zip=$1 dir=$2
    shift 2
    rm -f "$zip"
    (cd "$dir" && zip -q -9 -k -X "$zip" "$@")
}

# --- TVR101.ZIP -----------------------------------------------------------------
a=$stage/archive
mkdir -p "$a"
for p in "${programs[@]}"; do cp "$bdir/dos/$p" "$a/$p"; done
dos_text release/TAVROLIN.TXT "$a/TAVROLIN.TXT"
dos_text release/FILE_ID.DIZ "$a/FILE_ID.DIZ"
dos_text COPYING "$a/COPYING"
stamp "$a"
mkdir -p "$out"
out=$(cd "$out" && pwd)
dos_zip "$out/TVR$short.ZIP" "$a" $(cd "$a" && ls | sort)

# --- the FreeDOS package TAVROLIN.ZIP ---------------------------------------------
f=$stage/freedos
mkdir -p "$f/APPINFO" "$f/BIN" "$f/DOC/TAVROLIN" "$f/SOURCE/TAVROLIN"
for p in "${programs[@]}"; do cp "$bdir/dos/$p" "$f/BIN/$p"; done
cp "$a/TAVROLIN.TXT" "$a/FILE_ID.DIZ" "$a/COPYING" "$f/DOC/TAVROLIN/"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)/" \
    -e "s/@COPYING@/$copying/" release/TAVROLIN.LSM > "$stage/lsm.txt"
dos_text "$stage/lsm.txt" "$f/APPINFO/TAVROLIN.LSM"
# The sources as committed, long names kept inside a zip of their own. The
# FreeDOS boot floppy of the tests is left out: it is FreeDOS's, not ours
# (tests/e2e/freedos/README.md says where it comes from).
git archive --format=zip --prefix="tavrolin-$version/" HEAD -- . ':!tests/e2e/freedos/FREEDOS.IMG' \
    > "$f/SOURCE/TAVROLIN/SOURCES.ZIP"
stamp "$f"
dos_zip "$out/TAVROLIN.ZIP" "$f" $(cd "$f" && find . -mindepth 1 | sed 's|^\./||' | sort | while read -r e; do
    if [ -d "$e" ]; then echo "$e/"; else echo "$e"; fi; done)

# --- the Debian package ------------------------------------------------------------
rm -rf "$bdir/cpack"
(cd "$bdir" && cpack -G DEB -B "$bdir/cpack" >"$bdir/cpack.log" 2>&1) || { cat "$bdir/cpack.log" >&2; exit 1; }
deb=$(cd "$bdir/cpack" && ls tavrolin_*.deb)
cp "$bdir/cpack/$deb" "$out/$deb"

# --- the page -------------------------------------------------------------------------
# Made from this build's DOS programs; the libraries' objects are shared
# with build/'s cache (they depend on their sources and flags alone).
web=tavrolin-web-$version
TVR_WEB_CACHE="$root/build/web-cache" web/build.sh "$bdir" >"$bdir/web.log" 2>&1 || { tail -n 40 "$bdir/web.log" >&2; exit 1; }
rm -rf "$stage/$web" && cp -r "$bdir/web" "$stage/$web"
stamp "$stage/$web"
rm -f "$out/$web.zip"
(cd "$stage" && find "$web" | sort | zip -q -9 -X "$out/$web.zip" -@)

(cd "$out" && sha256sum "TVR$short.ZIP" TAVROLIN.ZIP "$deb" "$web.zip" > SHA256SUMS)
echo "release: $out/TVR$short.ZIP, $out/TAVROLIN.ZIP, $out/$deb, $out/$web.zip"
