#!/usr/bin/env bash
# The tvr command line as a user meets it: help, exit codes, messages on
# stderr, files left alone on failure, the build's stub found beside tvr.
#   tvr_cli.sh TVR MKSCREEN
set -uo pipefail
tvr="$(realpath "$1")"
mkscreen="$(realpath "$2")"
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
head -c 5712 /dev/urandom >stub.exe
head -c 64774 pic.scr >short.scr
printf 'not a picture' >notes.png
printf 'keep' >keep.out

expect 0 "" -- "$tvr" --help
grep -q "import" out.txt && grep -q "preview" out.txt && ok || bad "--help lists no commands"
for c in import export info intro preview; do
    expect 0 "" -- "$tvr" "$c" --help
done
expect 2 "A subcommand is required" -- "$tvr"
expect 2 "" -- "$tvr" frobnicate
expect 2 "--fit" -- "$tvr" import pic.png out.scr --fit sideways
expect 2 "--delay" -- "$tvr" intro pic.scr -o X.EXE --delay 256 --stub stub.exe
expect 1 "tvr: missing.png: no such file" -- "$tvr" import missing.png keep.out
expect 1 "notes.png: not a readable picture" -- "$tvr" import notes.png keep.out
expect 1 "short.scr: 64774 bytes" -- "$tvr" export short.scr keep.out
expect 1 "short.scr: 64774 bytes" -- "$tvr" intro short.scr -o keep.out --stub stub.exe
expect 1 "is also an input" -- "$tvr" intro pic.scr -o ./pic.scr --stub stub.exe
[ "$(cat keep.out)" = keep ] && ok || bad "a failed command changed keep.out"
cmp -s <(head -c 64775 pic.scr) pic.scr && [ "$(stat -c %s pic.scr)" = 64775 ] && ok || bad "pic.scr changed"
[ -z "$(ls -A | grep -v -E '^(pic.scr|stub.exe|short.scr|notes.png|keep.out|out.txt|err.txt)$')" ] && ok ||
    bad "files left behind: $(ls -A)"

# The round trip and the intro layout through the command line.
expect 0 "" -- "$tvr" export pic.scr pic.png
expect 0 "" -- "$tvr" import pic.png back.scr
cmp -s pic.scr back.scr && ok || bad "export + import changed the screen file"
expect 0 "" -- "$tvr" intro pic.scr -o PIC.EXE --fade-in --fade-out-sound --delay 100 --stub stub.exe
{ cat stub.exe pic.scr; printf '\001\000\000\001\144'; } | cmp -s - PIC.EXE && ok || bad "intro bytes differ from stub + screen + 01 00 00 01 64"
expect 0 "" -- "$tvr" info PIC.EXE
grep -q "^colours used: 16$" out.txt && grep -q "delay 100 ms" out.txt && ok || bad "info: $(cat out.txt)"
expect 0 "" -- "$tvr" preview PIC.EXE show.gif --wav show.wav --hold 0.2
[ -s show.gif ] && [ -s show.wav ] && ok || bad "preview wrote no files"

# The build's own stub, found beside tvr, when the DOS programs were built.
stub="$(dirname "$tvr")/../dos/TVR_EXE.EXE"
if [ -f "$stub" ]; then
    expect 0 "" -- "$tvr" intro pic.scr -o DEF.EXE
    { cat "$stub" pic.scr; printf '\000\000\000\000\001'; } | cmp -s - DEF.EXE && ok || bad "default stub not used"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
