#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails TVR_CAP's build when its resident code calls or jumps into the
# installer's code (from __popup_stack_bottom to the end of the image: the
# pop-up stack lies over it once the utility is resident),
# naming each such place.  Usage: resident_calls.sh TVR_CAP.elf
set -eu
elf=$1
addr() { nm "$elf" | awk -v name="$1" '$3 == name { print $1 }'; }
from=$(addr __popup_stack_bottom)
to=$(addr __image_end)
objdump -d -M i8086 --start-address=0x100 --stop-address=0x"$from" "$elf" | awk -v from="$from" -v to="$to" '
function hex(s,   i, n, c) {
    n = 0
    for (i = 1; i <= length(s); i++) {
        c = index("0123456789abcdef", substr(tolower(s), i, 1))
        n = n * 16 + c - 1
    }
    return n
}
/^[0-9a-f]+ <.*>:$/ { fn = $2 }
$0 ~ /\t(call|jmp|j[a-z]+|loop[a-z]*)[lw]? +[0-9a-f]+ </ {
    n = split($0, f, /[ \t]+/)
    for (i = 1; i < n; i++)
        if (f[i] ~ /^(call|jmp|j[a-z]+|loop[a-z]*)[lw]?$/) { t = hex(f[i + 1]); break }
    if (t >= hex(from) && t < hex(to)) { print "resident code " fn " reaches the installer at " f[i + 1] " " f[i + 2]; bad = 1 }
}
END { exit bad }
' || {
    echo "$elf: resident code calls installer code that is gone once the utility is resident" >&2
    rm -f "$elf"  # linked again by the next build, and checked again
    exit 1
}
