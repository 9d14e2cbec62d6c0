#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every place a tracked file spells the suite's version spells the one in
# common/version.h (which the programs, tvr and the build take theirs from):
# the titles ("Tavrolin v1.01", "TVR v1.01", "TAVROLIN v1.01"), the release
# files' names (tavrolin_1.01_amd64.deb, tavrolin-1.01/, tavrolin-web-1.01.zip,
# TVR101.ZIP) and the Debian changelog's latest entry.  docs/figures.md
# records measurements of the version of their day, and the changelog's
# older entries keep theirs.  Outside a git checkout: skipped.
#   document_versions.sh SOURCE_DIR
set -euo pipefail
cd "$1"
git rev-parse --git-dir >/dev/null 2>&1 || { echo "not a git checkout: skipped"; exit 77; }
version=$(sed -n 's/^#define TVR_VERSION "\(.*\)"$/\1/p' common/version.h)
[ -n "$version" ] || { echo "common/version.h defines no TVR_VERSION"; exit 1; }
short=${version//./}

wrong=0
seen=0
report() {  # FILE:LINE:TEXT, what it should be
    echo "$1: spells $2, not $3"
    wrong=$((wrong + 1))
}
# Spots that name a version: the part of the match that is the version.
spots='([Tt]avrolin|TAVROLIN|TVR) v[0-9]+\.[0-9]+|tavrolin[_-](web-)?[0-9]+\.[0-9]+[_./]|TVR[0-9]{3,}\.ZIP'
while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    text=${rest#*:}
    seen=$((seen + 1))
    case "$text" in
        TVR[0-9]*.ZIP) [ "$text" = "TVR$short.ZIP" ] || report "$file:$line" "$text" "TVR$short.ZIP" ;;
        *) got=$(grep -oE '[0-9]+\.[0-9]+' <<<"$text" | head -n 1)
           [ "$got" = "$version" ] || report "$file:$line" "$text" "version $version" ;;
    esac
done < <(git grep -n -o -I -E "$spots" -- . ':!docs/figures.md' ':!release/changelog' ':!*package-lock.json' || true)

latest=$(head -n 1 release/changelog)
[[ "$latest" == "tavrolin ($version) "* ]] || report "release/changelog:1" "\"$latest\"" "tavrolin ($version)"

if ((wrong)); then
    echo "$wrong of $seen spots spell another version than common/version.h's $version"
    exit 1
fi
echo "all $seen spots that spell the version, and the changelog's latest entry, spell common/version.h's $version"
