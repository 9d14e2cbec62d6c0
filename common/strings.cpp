// SPDX-License-Identifier: GPL-3.0-or-later
// Texts: length, copy, append and comparison of NUL-terminated strings.
#include "common/console.h"

int TextLength(const char* s) {
    int n = 0;
    while (s[n] && n < MaxText) ++n;
    return n;
}

void CopyText(char* dst, const char* src, int max) {
    for (; max > 0 && *src; --max) *dst++ = *src++;
    *dst = 0;
}

void AppendText(char* dst, const char* src, int max) {
    int n = TextLength(dst);
    CopyText(dst + n, src, max - n);
}

bool SameText(const char* a, const char* b) {
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}
