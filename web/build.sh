#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the page in build/web/ from the build (scripts/build.sh first):
#   web/build.sh [BUILD]        BUILD defaults to build/
# TVR_WEB_CACHE names another cache folder (scripts/release.sh shares
# build/'s, so that a clean release build does not compile the libraries
# again).
# The page is static files: index.html, its script, the DOS programs, the
# emulator's DOSBox files (npm emulators, from tests/e2e/node_modules) and
# tvr.js/tvr.wasm, the WebAssembly build of tvr's own sources.
#
# The libraries tvr reads pictures with are built here from Debian's source
# packages, at the versions of the installed -dev packages (emscripten's own
# ports download from outside).  Sources and objects are kept in
# BUILD/web-cache/, so a second run compiles only what changed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
cache="${TVR_WEB_CACHE:-$build/web-cache}"
mkdir -p "$cache" && cache="$(cd "$cache" && pwd)"
out="$build/web"
mkdir -p "$cache/src" "$cache/obj" "$out"

for tool in emcc apt-get dpkg-source; do
    command -v "$tool" >/dev/null || { echo "web/build.sh: $tool is needed (scripts/setup.sh installs it)" >&2; exit 2; }
done
# Debian's emscripten runs its optimizer on Debian's acorn.
export NODE_PATH=/usr/share/nodejs
jobs=8

# --- the libraries' sources ---------------------------------------------------
# source package and the -dev package whose installed version it is pinned to
libraries=(
    "zlib zlib1g-dev"
    "libpng1.6 libpng-dev"
    "giflib libgif-dev"
    "libexif libexif-dev"
    "libimagequant libimagequant-dev"
    "libjpeg-turbo libjpeg62-turbo-dev"
    "libwebp libwebp-dev"
    "tiff libtiff-dev"
)
apt_private() {
    apt-get -qq -o Dir::Etc::SourceList="$cache/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$cache/apt/lists" -o Dir::Cache="$cache/apt/cache" "$@"
}
fetched=0
for entry in "${libraries[@]}"; do
    read -r src dev <<<"$entry"
    version="$(dpkg-query -W -f='${source:Version}' "$dev")"
    dir="$cache/src/$src-${version//:/_}"
    [ -d "$dir" ] && continue
    if ((fetched == 0)); then
        mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial"
        {
            echo "deb-src http://deb.debian.org/debian bookworm main"
            echo "deb-src http://deb.debian.org/debian bookworm-updates main"
            echo "deb-src http://deb.debian.org/debian-security bookworm-security main"
        } >"$cache/apt/sources.list"
        apt_private update
        fetched=1
    fi
    # The installed version; when the archive no longer has it (a security
    # update replaced it), the newest one of the same upstream release.
    have="$(apt-cache -o Dir::Etc::SourceList="$cache/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$cache/apt/lists" -o Dir::Cache="$cache/apt/cache" madison "$src" |
        awk -F' [|] ' '/Sources/ {gsub(/ /, "", $2); print $2}')"
    pick="$version"
    if ! grep -qxF "$version" <<<"$have"; then
        pick="$(grep -F "${version%-*}-" <<<"$have" | sort -V | tail -1)"
        [ -n "$pick" ] || { echo "web/build.sh: no source of $src $version in the archive" >&2; exit 1; }
        echo "web/build.sh: $src $version is no longer in the archive; building $pick (the same upstream release)"
    fi
    rm -rf "$cache/fetch" && mkdir -p "$cache/fetch"
    (cd "$cache/fetch" && apt_private source --download-only "$src=$pick" >/dev/null 2>&1 &&
        dpkg-source --no-check -x ./*.dsc unpacked >/dev/null)
    echo "$pick" >"$cache/fetch/unpacked/.debian-version"
    mv "$cache/fetch/unpacked" "$dir"
    rm -rf "$cache/fetch"
done
srcdir() { # the unpacked source of a package
    local dev v
    for entry in "${libraries[@]}"; do
        read -r s dev <<<"$entry"
        if [ "$s" = "$1" ]; then
            v="$(dpkg-query -W -f='${source:Version}' "$dev")"
            echo "$cache/src/$s-${v//:/_}"
        fi
    done
}

# --- compiling: one make file over every object ---------------------------------
# What the libraries' configure steps would make: libpng's prebuilt
# configuration, libexif's config.h (no translations) and _stdint.h.
gen="$cache/gen"
mkdir -p "$gen/libexif"
png="$(srcdir libpng1.6)" zlib="$(srcdir zlib)" gif="$(srcdir giflib)" exif="$(srcdir libexif)" liq="$(srcdir libimagequant)"
cmp -s "$png/scripts/pnglibconf.h.prebuilt" "$gen/pnglibconf.h" || cp "$png/scripts/pnglibconf.h.prebuilt" "$gen/pnglibconf.h"
[ -f "$gen/config.h" ] || printf "%s\n" "/* libexif, built without translations */" "#define GETTEXT_PACKAGE \"libexif-12\"" >"$gen/config.h"
[ -f "$gen/libexif/_stdint.h" ] || echo "#include <stdint.h>" >"$gen/libexif/_stdint.h"
# libjpeg-turbo's configuration as its CMake step would write it for this
# target: 8-bit samples, arithmetic coding, memory sources, no SIMD (its
# SIMD code is assembly for the host's processors; its plain C gives the
# same pixels for the accurate integer IDCT that tvr uses).
jpeg="$(srcdir libjpeg-turbo)"
mkdir -p "$gen/jpeg"
{
    printf '%s\n' '#define JPEG_LIB_VERSION 62' '#define LIBJPEG_TURBO_VERSION 2.1.5' \
        '#define LIBJPEG_TURBO_VERSION_NUMBER 2001005' '#define C_ARITH_CODING_SUPPORTED 1' \
        '#define D_ARITH_CODING_SUPPORTED 1' '#define MEM_SRCDST_SUPPORTED 1' '#define BITS_IN_JSAMPLE 8'
} >"$gen/jpeg/jconfig.h.new"
{
    printf '%s\n' '#define BUILD "20230208"' '#undef inline' '#define INLINE __inline__ __attribute__((always_inline))' \
        '#define THREAD_LOCAL' '#define PACKAGE_NAME "libjpeg-turbo"' '#define VERSION "2.1.5"' \
        '#define SIZEOF_SIZE_T 4' '#define HAVE_BUILTIN_CTZL' \
        '#if defined(__has_attribute)' '#if __has_attribute(fallthrough)' '#define FALLTHROUGH __attribute__((fallthrough));' \
        '#else' '#define FALLTHROUGH' '#endif' '#else' '#define FALLTHROUGH' '#endif'
} >"$gen/jpeg/jconfigint.h.new"
sed 's/@COPYRIGHT_YEAR@/1991-2023/' "$jpeg/jversion.h.in" >"$gen/jpeg/jversion.h.new"
for h in jconfig.h jconfigint.h jversion.h; do
    cmp -s "$gen/jpeg/$h.new" "$gen/jpeg/$h" && rm "$gen/jpeg/$h.new" || mv "$gen/jpeg/$h.new" "$gen/jpeg/$h"
done
# libtiff's configuration as its CMake step would write it for this target,
# with the codecs whose libraries are built here (not LZMA, ZSTD, JBIG, LERC,
# WebP inside TIFF, libdeflate).
tiff="$(srcdir tiff)"
mkdir -p "$gen/tiff"
{
    printf '%s\n' '#ifndef _TIFFCONF_' '#define _TIFFCONF_' '#include <stddef.h>' '#include <stdint.h>' '#include <inttypes.h>' \
        '#define TIFF_INT16_T int16_t' '#define TIFF_INT32_T int32_t' '#define TIFF_INT64_T int64_t' '#define TIFF_INT8_T int8_t' \
        '#define TIFF_UINT16_T uint16_t' '#define TIFF_UINT32_T uint32_t' '#define TIFF_UINT64_T uint64_t' \
        '#define TIFF_UINT8_T uint8_t' '#define TIFF_SSIZE_T int32_t' '#define HAVE_IEEEFP 1' \
        '#define HOST_FILLORDER FILLORDER_LSB2MSB' '#define HOST_BIGENDIAN 0' '#define CCITT_SUPPORT 1' \
        '#define JPEG_SUPPORT 1' '#define LOGLUV_SUPPORT 1' '#define LZW_SUPPORT 1' '#define NEXT_SUPPORT 1' \
        '#define OJPEG_SUPPORT 1' '#define PACKBITS_SUPPORT 1' '#define PIXARLOG_SUPPORT 1' '#define THUNDER_SUPPORT 1' \
        '#define ZIP_SUPPORT 1' '#define STRIPCHOP_DEFAULT TIFF_STRIPCHOP' '#define SUBIFD_SUPPORT 1' \
        '#define DEFAULT_EXTRASAMPLE_AS_ALPHA 1' '#define CHECK_JPEG_YCBCR_SUBSAMPLING 1' '#define MDI_SUPPORT 1' \
        '#define COLORIMETRY_SUPPORT' '#define YCBCR_SUPPORT' '#define CMYK_SUPPORT' '#define ICC_SUPPORT' \
        '#define PHOTOSHOP_SUPPORT' '#define IPTC_SUPPORT' '#endif'
} >"$gen/tiff/tiffconf.h.new"
{
    printf '%s\n' '#include "tiffconf.h"' '#define CHUNKY_STRIP_READ_SUPPORT 1' '#define DEFER_STRILE_LOAD 1' \
        '#define HAVE_ASSERT_H 1' '#define HAVE_FCNTL_H 1' '#define HAVE_FSEEKO 1' '#define HAVE_STRINGS_H 1' \
        '#define HAVE_SYS_TYPES_H 1' '#define HAVE_UNISTD_H 1' '#define PACKAGE "LibTIFF Software"' \
        '#define PACKAGE_NAME "LibTIFF Software"' '#define PACKAGE_VERSION "4.5.0"' '#define VERSION "4.5.0"' \
        '#define PACKAGE_BUGREPORT ""' '#define PACKAGE_STRING "LibTIFF Software 4.5.0"' '#define PACKAGE_TARNAME "tiff"' \
        '#define PACKAGE_URL ""' '#define SIZEOF_SIZE_T 4' '#define TIFF_SIZE_FORMAT "zu"' '#define TIFF_SSIZE_FORMAT PRId32' '#define STRIP_SIZE_DEFAULT 8192' '#define TIFF_MAX_DIR_COUNT 1048576'
} >"$gen/tiff/tif_config.h.new"
for h in tiffconf.h tif_config.h; do
    cmp -s "$gen/tiff/$h.new" "$gen/tiff/$h" && rm "$gen/tiff/$h.new" || mv "$gen/tiff/$h.new" "$gen/tiff/$h"
done
# CLI11 (tvr's command line) is headers only: the installed ones, alone in
# a folder of their own (the rest of /usr/include is the host's C library).
mkdir -p "$gen/cli11" && ln -sfn /usr/include/CLI "$gen/cli11/CLI"
# stb is headers only: its decoders and resizer compiled once here, as
# Debian's libstb does.  Its JPEG decoder takes its SSE2 path on the host
# (x86-64 always has SSE2), whose rounding differs from its plain C path:
# here too, through emscripten's SSE2 intrinsics over WebAssembly SIMD, so
# that a JPEG decodes to the same pixels.
printf '%s\n' '#define STBI__X64_TARGET' '#define STB_IMAGE_IMPLEMENTATION' '#include <stb_image.h>' \
    '#define STB_IMAGE_RESIZE_IMPLEMENTATION' '#include <stb_image_resize.h>' >"$gen/stb.c.new"
cmp -s "$gen/stb.c.new" "$gen/stb.c" && rm "$gen/stb.c.new" || mv "$gen/stb.c.new" "$gen/stb.c"

# tvr in the page: every source file of tools/tvr (the same files as the
# native tool's), less those the page does without: main and gendoc (the
# page has its own entry, web/tvr_web.cpp), preview (a WAV through
# libsndfile, the player on the simulated PC; web/tvr_web.cpp stands in for
# its entries).
leave_out=(main gendoc preview)
tvr_sources=()
for f in "$root"/tools/tvr/*.cpp; do
    n="$(basename "$f" .cpp)"
    [[ " ${leave_out[*]} " == *" $n "* ]] || tvr_sources+=("tools/tvr/$n.cpp")
done
# and what they use of the programs' own code
tvr_sources+=(viewer/analysis.cpp common/screenfile.cpp web/tvr_web.cpp)
lib_includes="-I$gen -I$gen/tiff -I$tiff/libtiff -I$gen/jpeg -I$jpeg -I$(srcdir libwebp)/src -I$zlib -I$png -I$gif -I$exif -I$liq -I/usr/include/stb -I$gen/cli11"
cflags="-O2"
{
    echo "all: $out/tvr.js"
    objs=()
    rule() { # object source flags...
        local o="$1" s="$2"; shift 2
        objs+=("$o")
        echo "$o: $s $cache/rules.stamp"
        printf '\t@mkdir -p %s && emcc %s -MMD -MP -c %s -o %s\n' "$(dirname "$o")" "$*" "$s" "$o"
        echo "-include ${o%.o}.d"
    }
    for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
        rule "$cache/obj/zlib/$f.o" "$zlib/$f.c" $cflags -DHAVE_UNISTD_H -DHAVE_STDARG_H -I"$zlib"
    done
    for f in png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio pngwrite pngwtran pngwutil; do
        rule "$cache/obj/png/$f.o" "$png/$f.c" $cflags -I"$gen" -I"$zlib" -I"$png"
    done
    for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
        rule "$cache/obj/gif/$f.o" "$gif/$f.c" $cflags -I"$gif"
    done
    for s in "$exif"/libexif/*.c "$exif"/libexif/*/*.c; do
        rel="${s#"$exif"/}"
        rule "$cache/obj/exif/${rel%.c}.o" "$s" $cflags -I"$gen" -I"$exif" -I"$exif/libexif"
    done
    for f in pam mediancut blur mempool kmeans nearest libimagequant; do
        # its SSE code, as on the host, where it gives other roundings than
        # its plain C (USE_SSE; __amd64 tells it SSE is there without cpuid)
        rule "$cache/obj/liq/$f.o" "$liq/$f.c" $cflags -std=c99 -DNDEBUG -msimd128 -msse -msse2 -DUSE_SSE=1 -D__amd64=1 -I"$liq"
    done
    for f in jcapimin jcapistd jccoefct jccolor jcdctmgr jchuff jcicc jcinit jcmainct jcmarker jcmaster jcomapi jcparam \
        jcphuff jcprepct jcsample jctrans jdapimin jdapistd jdatadst jdatasrc jdcoefct jdcolor jddctmgr jdhuff jdicc \
        jdinput jdmainct jdmarker jdmaster jdmerge jdphuff jdpostct jdsample jdtrans jerror jfdctflt jfdctfst jfdctint \
        jidctflt jidctfst jidctint jidctred jquant1 jquant2 jutils jmemmgr jmemnobs jaricom jcarith jdarith jsimd_none; do
        rule "$cache/obj/jpeg/$f.o" "$jpeg/$f.c" $cflags -I"$gen/jpeg" -I"$jpeg"
    done
    webp="$(srcdir libwebp)"
    for src in "$webp"/src/dec/*.c "$webp"/src/demux/*.c "$webp"/src/utils/*.c "$webp"/src/dsp/*.c; do
        rel="${src#"$webp"/src/}"
        rule "$cache/obj/webp/${rel%.c}.o" "$src" $cflags -I"$webp" -I"$webp/src"
    done
    for f in aux close codec color compress dir dirinfo dirread dirwrite dumpmode error extension fax3 fax3sm flush \
        getimage hash_set jpeg luv lzw next ojpeg open packbits pixarlog predict print read strip swab thunder tile \
        unix version warning write zip; do
        rule "$cache/obj/tiff/tif_$f.o" "$tiff/libtiff/tif_$f.c" $cflags -I"$gen/tiff" -I"$tiff/libtiff" -I"$gen/jpeg" -I"$jpeg" -I"$zlib"
    done
    rule "$cache/obj/qsort.o" "$root/web/qsort.c" $cflags -Wall
    rule "$cache/obj/stb.o" "$gen/stb.c" $cflags -fwrapv -msimd128 -msse2 -I/usr/include/stb
    for s in "${tvr_sources[@]}"; do
        rule "$cache/obj/tvr/${s%.cpp}.o" "$root/$s" $cflags -std=c++20 -fexceptions -Wall -Wextra \
            -DTVR_INSTALL_PREFIX='\"/tvr\"' -DTVR_STUB_INSTALL_DIR='\"dos\"' -I"$root" $lib_includes
    done
    echo "$out/tvr.js: ${objs[*]} $cache/rules.stamp"
    printf '\t@echo "web: linking tvr.js" && emcc %s -o %s %s\n' "-O2 -fexceptions -sMODULARIZE=1 -sEXPORT_NAME=TvrModule \
-sENVIRONMENT=web,worker -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=64MB -sFILESYSTEM=1 -sINVOKE_RUN=0 \
-sEXPORTED_RUNTIME_METHODS=FS,UTF8ToString,stringToUTF8,lengthBytesUTF8,setValue -sEXPORTED_FUNCTIONS=_tvr_run,_tvr_out,_tvr_err,_malloc,_free" \
        "$out/tvr.js" "${objs[*]}"
} >"$cache/Makefile.new"
# The compile rules without the output's place: when they change, every
# object is made again.
sed "s|$out/|OUT/|g" "$cache/Makefile.new" >"$cache/rules.new"
cmp -s "$cache/rules.new" "$cache/rules.stamp" && rm "$cache/rules.new" || mv "$cache/rules.new" "$cache/rules.stamp"
mv "$cache/Makefile.new" "$cache/Makefile"
make -s -j"$jobs" -f "$cache/Makefile"

# --- the page ---------------------------------------------------------------------
emu="$root/tests/e2e/node_modules/emulators/dist"
[ -f "$emu/wdosbox.wasm" ] || (cd "$root" && scripts/npm-ci.sh)
mkdir -p "$out/emulators" "$out/dos"
for f in emulators.js wdosbox.js wdosbox.wasm; do cp -p "$emu/$f" "$out/emulators/$f"; done
for p in TVR_CMP TVR_EXE TVR_PAK TVR_CAP TVR_VIEW TVR_SND; do
    [ -f "$build/dos/$p.EXE" ] || { echo "web/build.sh: $build/dos/$p.EXE was not built (scripts/build.sh)" >&2; exit 1; }
    cp -p "$build/dos/$p.EXE" "$out/dos/$p.EXE"
done
for f in index.html tavrolin.js page.js; do cp -p "$root/web/$f" "$out/$f"; done
cp -p "$root/COPYING" "$out/COPYING"

# --- what the page carries of other people's work, and under which licence ---------
# Each library compiled into tvr.wasm by the copyright file of the Debian
# source package it was built from (the headers-only ones by their installed
# package's), the emulator by its own licence, beside the page's NOTICE.
rm -rf "$out/licences"
mkdir -p "$out/licences"
for pkg in zlib libpng1.6 giflib libexif libimagequant libjpeg-turbo libwebp tiff; do
    cp "$(srcdir "$pkg")/debian/copyright" "$out/licences/$pkg.txt"
done
cp /usr/share/doc/libstb-dev/copyright "$out/licences/stb.txt"
cp /usr/share/doc/libcli11-dev/copyright "$out/licences/cli11.txt"
cp "$emu/../LICENSE" "$out/emulators/LICENSE"
emu_version=$(node -p "require('$emu/../package.json').version")
emu_source=$(node -p "require('$emu/../package.json').repository.url.replace(/^git\\+/, '')")
sed -e "s/@EMULATORS_VERSION@/$emu_version/" -e "s|@EMULATORS_SOURCE@|$emu_source|" "$root/web/NOTICE" >"$out/NOTICE"
echo "web: $out ($(du -sk "$out" | cut -f1) KB)"
