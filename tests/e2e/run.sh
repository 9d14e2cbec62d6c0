#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the end-to-end tests (Node's built-in test runner).  Tests that
# measure sound run one session at a time, once the others have ended; the
# others run side by side, one file per process, up to --jobs at once.
#   ./run.sh                       all tests/e2e/*.test.mjs
#   ./run.sh harness.test.mjs ...  only these files
#   ./run.sh tone                  only tests whose name matches /tone/
#   ./run.sh x.test.mjs 'exit code'   both
# Options:
#   --quiet / --sound    only the tests that do not measure sound / only those that do
#   --machine M          only tests whose names name the machine M:
#                        dosbox, dosboxx (DOSBox-X) or qemu (FreeDOS on QEMU)
#   --except FILE        leave this file out (repeatable)
#   --jobs N             files side by side (default: a third of the cores, 1..6)
#   --serial             everything one session at a time, in the order given
#   --install            only (re)install the pinned packages
# A file says which of its tests measure sound in a line of its own:
#   // measures-sound: every test
#   // measures-sound: every test but /REGEX/   (those whose names match do not)
#   // measures-sound: /REGEX/                  (those whose names match)
# The sound part holds the lock file $TVR_E2E_SOUND_LOCK (default
# /tmp/tvr-e2e-sound.lock) so that other runs on this machine wait for it
# (under `flock LOCK run.sh` it is already held, and taken as it is).
set -euo pipefail
cd "$(dirname "$0")"

if ! command -v node >/dev/null; then
  echo "run.sh: node (20 or later) is needed" >&2
  exit 2
fi
for tool in as ld; do
  if ! command -v "$tool" >/dev/null; then
    echo "run.sh: GNU $tool is needed to build the fixtures (apt-get install binutils)" >&2
    exit 2
  fi
done

# (Re)install the pinned packages when node_modules is missing or older
# than the lock file.
stamp=node_modules/.tavrolin-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ] || [ ! -d node_modules/emulators ]; then
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi

part=both
machine=
serial=0
cores=$(nproc)
jobs=$(( cores / 3 ))
(( jobs < 1 )) && jobs=1
(( jobs > 6 )) && jobs=6
files=()
patterns=()
except=()
while [ $# -gt 0 ]; do
  case "$1" in
    --install) exit 0 ;;
    --quiet) part=quiet ;;
    --sound) part=sound ;;
    --serial) serial=1 ;;
    --machine) machine=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --except) except+=("$(basename "$2")"); shift ;;
    -h|--help) sed -n '3,24p' "$(basename "$0")" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *)
      if [ -f "$1" ]; then files+=("$1")
      elif [ -f "$1.test.mjs" ]; then files+=("$1.test.mjs")
      else patterns+=("$1")
      fi ;;
  esac
  shift
done
if [ ${#files[@]} -eq 0 ]; then
  shopt -s nullglob
  files=(*.test.mjs)
fi
kept=()
for f in "${files[@]}"; do
  skip=0
  for e in "${except[@]+"${except[@]}"}"; do [ "$(basename "$f")" = "$e" ] && skip=1; done
  [ $skip -eq 0 ] && kept+=("$f")
done
files=("${kept[@]+"${kept[@]}"}")
if [ ${#files[@]} -eq 0 ]; then
  echo "run.sh: no test files" >&2
  exit 2
fi

# The name filter every run shares: the patterns given (any of them) and the machine.
must=()
if [ ${#patterns[@]} -gt 0 ]; then
  alt=$(IFS='|'; echo "${patterns[*]}")
  must+=("(?=.*(?:$alt))")
fi
case "$machine" in
  "") ;;
  dosbox) must+=("(?=.*dosbox(?!-?x))") ;;
  dosboxx) must+=("(?=.*(?:dosbox-x|dosboxx))") ;;
  qemu) must+=("(?=.*(?:qemu|real kernel))") ;;
  *) echo "run.sh: --machine is dosbox, dosboxx or qemu" >&2; exit 2 ;;
esac
shared=$(IFS=; echo "${must[*]+"${must[*]}"}")

# The runs: "file<TAB>pattern" for each part, the pattern empty for none.
quiet_runs=()
sound_runs=()
for f in "${files[@]}"; do
  decl=$(sed -n 's|^// measures-sound: *||p' "$f" | head -1)
  if [ -z "$decl" ]; then
    quiet_runs+=("$f	${shared:+/^$shared/i}")
  elif [ "$decl" = "every test" ]; then
    sound_runs+=("$f	${shared:+/^$shared/i}")
  elif [ "${decl#every test but }" != "$decl" ]; then
    re=${decl#every test but /}; re=${re%/}
    quiet_runs+=("$f	/^$shared(?=.*(?:$re))/i")
    sound_runs+=("$f	/^(?!<root>$)$shared(?!.*(?:$re))/i")
  else
    re=${decl#/}; re=${re%/}
    # Node runs a test when its name or an enclosing one's matches: the
    # runner's own root ("<root>") must not match the negative pattern.
    quiet_runs+=("$f	/^(?!<root>$)$shared(?!.*(?:$re))/i")
    sound_runs+=("$f	/^$shared(?=.*(?:$re))/i")
  fi
done
if [ $serial -eq 1 ]; then
  # every file in the order given, one at a time (the sound part's way)
  sound_runs=()
  for f in "${files[@]}"; do sound_runs+=("$f	${shared:+/^$shared/i}"); done
  quiet_runs=()
fi
[ "$part" = sound ] && quiet_runs=()
[ "$part" = quiet ] && sound_runs=()

logs=$(mktemp -d "${TMPDIR:-/tmp}/tvr-e2e-logs.XXXXXX")
trap 'rm -rf "$logs"' EXIT
failed=()
total=0 pass=0 fail=0 skipped=0 left=0

# node_run LOG FILE PATTERN: one file in its own test process, its output
# into LOG (and on the terminal with TEE=1); the exit code into LOG.rc.
node_run() {
  local log=$1 file=$2 pattern=$3 rc=0
  local args=(--test --test-concurrency=1 --test-reporter=spec)
  [ -n "$pattern" ] && args+=("--test-name-pattern=$pattern")
  if [ "${TEE:-0}" = 1 ]; then
    node "${args[@]}" "$file" 2>&1 | tee "$log" | sed -u "/$unmatched\$/d" || rc=$?
  else
    node "${args[@]}" "$file" >"$log" 2>&1 || rc=$?
  fi
  echo "$rc" >"$log.rc"
}

# count LOG: adds the file's summary to the totals.
unmatched="# test name does not match pattern"
count() {
  local n
  n=$(grep -c "$unmatched\$" "$1" || true); left=$((left + n))
  n=$(sed -n 's/^ℹ tests //p' "$1" | tail -1); total=$((total + ${n:-0}))
  n=$(sed -n 's/^ℹ pass //p' "$1" | tail -1); pass=$((pass + ${n:-0}))
  n=$(sed -n 's/^ℹ fail //p' "$1" | tail -1); fail=$((fail + ${n:-0}))
  n=$(sed -n 's/^ℹ skipped //p' "$1" | tail -1); skipped=$((skipped + ${n:-0}))
}

t0=$(date +%s)
if [ ${#quiet_runs[@]} -gt 0 ]; then
  echo "run.sh: ${#quiet_runs[@]} files without sound, up to $jobs side by side"
  declare -A running=()   # log -> file
  # reap: prints and counts every run that has ended
  reap() {
    local log
    for log in "${!running[@]}"; do
      [ -f "$log.rc" ] || continue
      echo "---- ${running[$log]} (side by side)"
      sed "/$unmatched\$/d" "$log"
      count "$log"
      [ "$(cat "$log.rc")" = 0 ] || failed+=("${running[$log]}")
      unset "running[$log]"
    done
  }
  i=0
  for run in "${quiet_runs[@]}"; do
    while [ ${#running[@]} -ge "$jobs" ]; do
      wait -n 2>/dev/null || true
      reap
    done
    i=$((i + 1))
    running[$logs/q-$i.log]=${run%%	*}
    node_run "$logs/q-$i.log" "${run%%	*}" "${run#*	}" &
  done
  wait
  reap
fi
if [ ${#sound_runs[@]} -gt 0 ]; then
  lock=${TVR_E2E_SOUND_LOCK:-/tmp/tvr-e2e-sound.lock}
  echo "run.sh: ${#sound_runs[@]} files measuring sound, one session at a time (lock $lock)"
  # Run under `flock LOCK run.sh ...` (or a script so run) the lock is
  # already this run's: a process above holds it open, and locking it again
  # here would wait for ourselves.
  under_lock() {
    local p=$$ want fd
    want=$(readlink -f "$lock")
    while [ "$p" -gt 1 ]; do
      for fd in /proc/"$p"/fd/*; do
        [ "$(readlink "$fd" 2>/dev/null)" = "$want" ] && return 0
      done
      p=$(cut -d' ' -f4 /proc/"$p"/stat 2>/dev/null) || return 1
      [ -n "$p" ] || return 1
    done
    return 1
  }
  if under_lock; then
    echo "run.sh: already holding the lock"
  else
    exec 9>>"$lock"
    w0=$(date +%s)
    flock 9
    waited=$(( $(date +%s) - w0 ))
    (( waited > 0 )) && echo "run.sh: waited $waited s for the lock"
    t0=$(( t0 + waited ))
  fi
  i=0
  for run in "${sound_runs[@]}"; do
    i=$((i + 1))
    echo "---- ${run%%	*} (one at a time)"
    TEE=1 node_run "$logs/s-$i.log" "${run%%	*}" "${run#*	}"
    count "$logs/s-$i.log"
    [ "$(cat "$logs/s-$i.log.rc")" = 0 ] || failed+=("${run%%	*}")
  done
  [ -z "${w0:-}" ] || flock -u 9
fi
echo "run.sh: tests $((total - left)), pass $pass, fail $fail, skipped $((skipped - left)) ($left more left out by name), $(( $(date +%s) - t0 )) s${waited:+ (and $waited s waiting for the lock)}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "run.sh: failed: ${failed[*]}" >&2
  exit 1
fi
