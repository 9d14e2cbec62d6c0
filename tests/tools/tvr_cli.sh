#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The tvr command line as a user meets it: help, exit codes, messages on
# stderr, files left alone on failure, the build's stub found beside tvr.
# the manual page and completion made at build time, and what an install
# puts in place.
#   tvr_cli.sh TVR MKSCREEN BUILD-FOLDER
set -uo pipefail
tvr="$(realpath "$1")"
mkscreen="$(realpath "$2")"
build="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
passed=0
failed=0

ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL: $*"; }

# expect CODE STDERR-TEXT -- command...: exit code and a line of stderr
expect() {
    local code="$1" text="$2"
    shift 3
    "$@" >out.txt 2>err.txt
    local got=$?
    if [ "$got" -ne "$code" ]; then bad "$* exited $got, not $code: $(cat err.txt)"; return; fi
    if [ -n "$text" ] && ! grep -qF -- "$text" err.txt; then bad "$*: stderr lacks '$text': $(cat err.txt)"; return; fi
    ok
}

"$mkscreen" pic.scr --colors 16 --max 40 >/dev/null
{ printf 'MZ'; head -c 5710 /dev/urandom; } >stub.exe
head -c 64774 pic.scr >short.scr
printf 'not a picture' >notes.png
printf 'keep' >keep.out

expect 0 "" -- "$tvr" --help
grep -q "import" out.txt && grep -q "preview" out.txt && ok || bad "--help lists no commands"
for c in import export info intro preview; do
    expect 0 "" -- "$tvr" "$c" --help
done
expect 2 "tvr: a command is required: import, export, info, intro, preview, help" -- "$tvr"
expect 2 "tvr: unknown command 'frobnicate'; the commands are import, export, info, intro, preview, help" -- "$tvr" frobnicate
expect 0 "" -- "$tvr" --version
grep -qx "tvr [0-9.]* (Tavrolin)" out.txt && ok || bad "--version: $(cat out.txt)"
for c in import export info intro preview; do
    "$tvr" "$c" --help >want.txt 2>&1
    expect 0 "" -- "$tvr" help "$c"
    cmp -s out.txt want.txt && ok || bad "tvr help $c differs from tvr $c --help"
done
# A wrong command line: exit code 2 and one line that names the option and
# the value.
while IFS='|' read -r message args; do
    # shellcheck disable=SC2086  # the words of the command line
    expect 2 "tvr: $message" -- "$tvr" $args
    [ "$(wc -l <err.txt)" = 1 ] && [ ! -s out.txt ] && ok || bad "$args: not one line on stderr alone: $(cat err.txt out.txt)"
done <<'CASES'
help: unknown command 'frobnicate'; the commands are import, export, info, intro, preview, help|help frobnicate
preview: --hold: not a number of seconds from 0 to 600: nan|preview PIC.EXE show.png --hold nan
preview: --hold: not a number of seconds from 0 to 600: -1|preview PIC.EXE show.png --hold -1
preview: --hold: not a number of seconds from 0 to 600: 0x10|preview PIC.EXE show.png --hold 0x10
preview: --hold: not a number of seconds from 0 to 600: 601|preview PIC.EXE show.png --hold 601
preview: --rate: not a rate in Hz from 8000 to 192000: 5|preview PIC.EXE show.png --rate 5
preview: --format: not png or gif: bmp|preview PIC.EXE show.png --format bmp
export: --scale: not a scale from 1 to 16: 17|export pic.scr a.png --scale 17
export: --scale: not a scale from 1 to 16: 2.5|export pic.scr a.png --scale 2.5
export: the output is named twice (a.png and -o b.png); give it once|export pic.scr a.png -o b.png
export: no output named: give it after the input or with -o|export pic.scr
export: --even-rows goes with --scale N|export pic.scr a.png --even-rows
import: --fit: not letterbox, crop or stretch: sideways|import pic.png out.scr --fit sideways
import: --dither: not on or off: maybe|import pic.png out.scr --dither maybe
import: --filter: not smooth or nearest: box|import pic.png out.scr --filter box
import: --background: not a colour: pink (black, white, #RRGGBB or R,G,B)|import pic.png out.scr --background pink
intro: --delay: not a delay in ms from 1 to 255: 256|intro pic.scr -o X.EXE --delay 256 --stub stub.exe
import: --colours: not a number of colours from 2 to 256: 1|import pic.png out.scr --colours 1
intro: --colours: not a number of colours from 2 to 256: 257|intro pic.png X.EXE --colours 257
import: --reserve: not a number of entries from 0 to 254: 255|import pic.png out.scr --reserve 255
import: --colours 200 and --reserve 100 need more than the 256 palette entries|import pic.png out.scr --colours 200 --reserve 100
intro: --colours does not go with --remap, whose palette is given|intro pic.png X.EXE --remap pic.scr --colours 16
import: --brightness: not a brightness in percent from -100 to 100: 101|import pic.png out.scr --brightness 101
import: --brightness: not a brightness in percent from -100 to 100: 1e1|import pic.png out.scr --brightness 1e1
import: --contrast: not a contrast in percent from -100 to 100: -100.5|import pic.png out.scr --contrast -100.5
import: --gamma: not a gamma from 0.1 to 10: 0|import pic.png out.scr --gamma 0
import: --gamma: not a gamma from 0.1 to 10: -2|import pic.png out.scr --gamma -2
import: --crop-at: not X,Y with each from 0 to 1: 0.5|import pic.png out.scr --fit crop --crop-at 0.5
import: --crop-at: not X,Y with each from 0 to 1: 1.5,0|import pic.png out.scr --fit crop --crop-at 1.5,0
import: --crop-at goes with --fit crop|import pic.png out.scr --crop-at 0,0
info: --delay: not a delay in ms from 0 to 255: x|info pic.scr --delay x
CASES
expect 1 "tvr: missing.png: no such file" -- "$tvr" import missing.png keep.out
expect 1 "notes.png: not a readable picture" -- "$tvr" import notes.png keep.out
expect 1 "short.scr: 64774 bytes: not a picture" -- "$tvr" export short.scr keep.out
expect 1 "tvr: standard output: cannot write: the disk is full" -- sh -c '"$0" export pic.scr - >/dev/full' "$tvr"
expect 1 "short.scr: 64774 bytes" -- "$tvr" intro short.scr -o keep.out --stub stub.exe
expect 1 "is also an input" -- "$tvr" intro pic.scr -o ./pic.scr --stub stub.exe
[ "$(cat keep.out)" = keep ] && ok || bad "a failed command changed keep.out"
cmp -s <(head -c 64775 pic.scr) pic.scr && [ "$(stat -c %s pic.scr)" = 64775 ] && ok || bad "pic.scr changed"
[ -z "$(ls -A | grep -v -E '^(pic.scr|stub.exe|short.scr|notes.png|keep.out|out.txt|err.txt|want.txt)$')" ] && ok ||
    bad "files left behind: $(ls -A)"

# The round trip and the intro layout through the command line.
expect 0 "" -- "$tvr" export pic.scr pic.png
expect 0 "" -- "$tvr" import pic.png back.scr
cmp -s pic.scr back.scr && ok || bad "export + import changed the screen file"
# The output with -o, and '-' for standard input and output, give the same files.
expect 0 "" -- "$tvr" export pic.scr -o dash-o.png
cmp -s pic.png dash-o.png && ok || bad "export -o wrote another PNG"
"$tvr" export - - <pic.scr >piped.png 2>err.txt && cmp -s pic.png piped.png && ok || bad "export - -: $(cat err.txt)"
"$tvr" import - - <pic.png >piped.scr 2>err.txt && cmp -s pic.scr piped.scr && grep -q "standard output: 320 x 200" err.txt &&
    ok || bad "import - -: $(cat err.txt)"
# A picture mapped onto the palette it was exported with comes back as it was;
# one that has no palette is refused.
expect 0 "" -- "$tvr" import pic.png remapped.scr --remap pic.scr --dither off
cat out.txt err.txt | grep -q ", mapped onto the given palette$" && ok || bad "import --remap says: $(cat out.txt err.txt)"
cmp -s pic.scr remapped.scr && ok || bad "import --remap of the screen's own palette changed the screen file"
expect 1 "tvr: notes.png: 13 bytes: not a picture" -- "$tvr" import pic.png remapped.scr --remap notes.png
expect 0 "" -- "$tvr" intro pic.scr -o PIC.EXE --fade-in --fade-out-sound --delay 100 --stub stub.exe
{ cat stub.exe pic.scr; printf '\001\000\000\001\144'; } | cmp -s - PIC.EXE && ok || bad "intro bytes differ from stub + screen + 01 00 00 01 64"
expect 0 "" -- "$tvr" info PIC.EXE
grep -q "^colours used: 16$" out.txt && grep -q "delay 100 ms" out.txt && ok || bad "info: $(cat out.txt)"
expect 0 "" -- "$tvr" preview PIC.EXE show.gif --wav show.wav --hold 0.2
[ -s show.gif ] && [ -s show.wav ] && ok || bad "preview wrote no files"
"$tvr" preview - - --format gif --hold 0.2 <PIC.EXE >piped.gif 2>err.txt && cmp -s show.gif piped.gif && ok ||
    bad "preview - - --format gif: $(cat err.txt)"
expect 2 "show.gif: given both for the show and for the sound" -- "$tvr" preview PIC.EXE show.gif --wav ./show.gif
expect 1 "nodir/show.wav: cannot write: the folder it goes in does not exist" -- \
    "$tvr" preview PIC.EXE lost.gif --wav nodir/show.wav
expect 1 "pic.scr/x.png: cannot write: a part of its path is not a folder" -- "$tvr" export pic.scr pic.scr/x.png
[ ! -e lost.gif ] && ok || bad "a failed preview left its show behind"
# A device is written in place, never replaced by a file.  As root a
# replacement would succeed, so root tries it on a null device of its own
# in the work folder, never on the system's /dev/null.
null=/dev/null
if [ "$(id -u)" = 0 ] && mknod null.dev c 1 3 2>/dev/null; then null=$PWD/null.dev; fi
expect 0 "" -- "$tvr" export pic.scr "$null"
[ -c "$null" ] && ok || bad "export to $null replaced the device"

# A full disk, where a private mount of a small file system can be made:
# each command that writes says so and leaves nothing there.
if unshare -m true 2>/dev/null; then
    mkdir full
    while IFS='|' read -r name args; do
        # shellcheck disable=SC2086  # the words of the command line
        unshare -m sh -c 'mount -t tmpfs -o size=16k tmpfs full && "$@"; echo $? >code.txt; ls -A full >left.txt' \
            sh "$tvr" $args >out.txt 2>err.txt
        [ "$(cat code.txt)" = 1 ] && grep -qxF "tvr: $name: cannot write: the disk is full" err.txt && [ ! -s left.txt ] &&
            ok || bad "$args on a full disk: exit $(cat code.txt), $(cat err.txt), left $(cat left.txt)"
    done <<'CASES'
full/back.scr|import pic.png full/back.scr
full/PIC.EXE|intro pic.scr full/PIC.EXE --stub stub.exe
full/big.png|export pic.scr full/big.png --scale 16
full/show.wav|preview PIC.EXE show2.gif --wav full/show.wav --hold 5
CASES
    [ ! -e show2.gif ] && ok || bad "a preview whose sound found a full disk left its show behind"
    rmdir full
else
    echo "skipped: the full-disk cases (no private mounts here)"
fi

# The build's own stub, found beside tvr, when the DOS programs were built.
stub="$(dirname "$tvr")/../dos/TVR_EXE.EXE"
if [ -f "$stub" ]; then
    expect 0 "" -- "$tvr" intro pic.scr -o DEF.EXE
    { cat "$stub" pic.scr; printf '\000\000\000\000\001'; } | cmp -s - DEF.EXE && ok || bad "default stub not used"
    # --pack takes the packed stub from the same place.
    expect 0 "" -- "$tvr" intro pic.scr -o DEFP.EXE --pack
    cmp -s "$(dirname "$stub")/TVR_PAK.EXE" <(head -c "$(stat -c %s "$(dirname "$stub")/TVR_PAK.EXE")" DEFP.EXE) &&
        [ "$(stat -c %s DEFP.EXE)" -lt 70492 ] && ok || bad "--pack: the packed stub not used"
    expect 0 "" -- "$tvr" info DEFP.EXE
    grep -q "^DEFP.EXE: packed intro program, $(stat -c %s DEFP.EXE) bytes" out.txt && grep -q "^colours used: 16$" out.txt &&
        ok || bad "info of a packed intro: $(cat out.txt)"
fi

# The stubs are looked for only in a build tree of this project and in an
# installation: a dos/ folder beside a copy of tvr elsewhere is not taken,
# and info compares with no stub of it.
mkdir -p fake/tools fake/dos
cp "$tvr" fake/tools/tvr
{ printf 'MZ'; head -c 5710 /dev/zero; } >fake/dos/TVR_EXE.EXE
cp fake/dos/TVR_EXE.EXE fake/dos/TVR_PAK.EXE
"$tvr" intro pic.scr -o FAKE.EXE --stub fake/dos/TVR_EXE.EXE 2>/dev/null
fake/tools/tvr intro pic.scr -o NOTFAKE.EXE >/dev/null 2>&1
! cmp -s FAKE.EXE NOTFAKE.EXE && ok || bad "a dos/ folder beside a copy of tvr outside a build tree gave the stub"
fake/tools/tvr info FAKE.EXE >out.txt 2>&1
! grep -q "fake/dos" out.txt && ok || bad "info compared with a stub beside a copy of tvr: $(cat out.txt)"
# The same copy with this project's cache beside it is a build tree.
echo "tavrolin_BINARY_DIR:STATIC=$(realpath fake)" >fake/CMakeCache.txt
expect 0 "" -- fake/tools/tvr intro pic.scr -o INFAKE.EXE
cmp -s FAKE.EXE INFAKE.EXE && ok || bad "the build tree's own dos/TVR_EXE.EXE was not taken"
expect 0 "" -- fake/tools/tvr info INFAKE.EXE
grep -qF "program part: the player stub $(realpath fake)/dos/TVR_EXE.EXE, byte for byte" out.txt && ok ||
    bad "info does not say which stub it compared with: $(cat out.txt)"
rm -rf fake FAKE.EXE NOTFAKE.EXE INFAKE.EXE

# The manual page: every command has its section, and groff reads it without
# a warning.
man="$(dirname "$tvr")/tvr.1"
groff -man -ww -z "$man" 2>err.txt && [ ! -s err.txt ] && ok || bad "groff warns of tvr.1: $(cat err.txt)"
for c in import export info intro preview help; do
    grep -q "^\.SS \"tvr $c " "$man" && ok || bad "tvr.1 has no section for $c"
done
for o in background colours reserve remap brightness contrast gamma crop\\-at; do
    grep -qF -- "\\-\\-$o" "$man" && ok || bad "tvr.1 lacks --$o"
done
for section in SYNOPSIS OPTIONS COMMANDS EXAMPLES FILES "EXIT STATUS" "SEE ALSO" BUGS; do
    grep -qx "\.SH \"\{0,1\}$section\"\{0,1\}" "$man" && ok || bad "tvr.1 has no $section section"
done
grep -qF "share/tavrolin/dos/TVR_EXE.EXE" "$man" && ok || bad "tvr.1 does not say where the stubs are looked for"

# The bash completion: what a Tab offers after the words typed.
offers() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tvr; ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
        _ "$(dirname "$tvr")/tvr.bash" "$@"
}
mkdir -p gallery
while IFS='|' read -r words want; do
    read -ra typed <<<"$words"
    [ "${words: -1}" = " " ] && typed+=("")
    got="$(offers "${typed[@]}")"
    [ "$got" = "$want" ] && ok || bad "completion of '$words' offers '$got', not '$want'"
done <<'CASES'
tvr im|import 
tvr --vers|--version 
tvr import --fi|--filter --fit 
tvr intro --co|--colours --contrast 
tvr import --remap stu|stub.exe 
tvr import --fit |crop letterbox stretch 
tvr intro --dither |off on 
tvr preview --format g|gif 
tvr export --sc|--scale 
tvr import --q|--quiet 
tvr intro --no|--no-clobber 
tvr import -d |gallery 
tvr help |export help import info intro preview 
tvr help in|info intro 
tvr export --even-rows sho|short.scr show.gif show.wav 
tvr intro --stub stu|stub.exe 
tvr intro --delay |
CASES

# An install: the program, its manual page, its completion and the stubs,
# which the installed tvr finds without --stub.
if cmake --install "$build" --prefix "$work/inst" >/dev/null 2>err.txt; then
    for f in bin/tvr share/man/man1/tvr.1 share/bash-completion/completions/tvr; do
        [ -f "inst/$f" ] && ok || bad "cmake --install put no $f"
    done
    if [ -f "$stub" ]; then
        cmp -s "$stub" inst/share/tavrolin/dos/TVR_EXE.EXE && ok || bad "cmake --install put no stub in share/tavrolin/dos"
        expect 0 "" -- inst/bin/tvr intro pic.scr -o INST.EXE
        cmp -s DEF.EXE INST.EXE && ok || bad "the installed tvr built another intro"
        cmp -s "$(dirname "$stub")/TVR_PAK.EXE" inst/share/tavrolin/dos/TVR_PAK.EXE && ok ||
            bad "cmake --install put no packed stub in share/tavrolin/dos"
        expect 0 "" -- inst/bin/tvr intro pic.scr -o INSTP.EXE --pack
        cmp -s DEFP.EXE INSTP.EXE && ok || bad "the installed tvr built another packed intro"
    fi
else
    bad "cmake --install failed: $(cat err.txt)"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
