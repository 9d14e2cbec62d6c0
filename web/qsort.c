// SPDX-License-Identifier: GPL-3.0-or-later
// qsort for the WebAssembly build: a stable merge sort, as the host's C
// library's qsort is in practice (glibc sorts by merging whenever it has
// the memory).  The C library here (musl) sorts otherwise, so elements that
// compare equal came out in another order, and libimagequant, which sorts
// colours with qsort, chose another palette than on the host.
#include <stdlib.h>
#include <string.h>

static void merge_sort(char* a, char* tmp, size_t n, size_t size, int (*cmp)(const void*, const void*)) {
    if (n < 2) return;
    size_t half = n / 2;
    merge_sort(a, tmp, half, size, cmp);
    merge_sort(a + half * size, tmp, n - half, size, cmp);
    char *l = a, *lend = a + half * size, *r = lend, *rend = a + n * size, *o = tmp;
    while (l < lend && r < rend) {
        if (cmp(l, r) <= 0) memcpy(o, l, size), l += size;
        else memcpy(o, r, size), r += size;
        o += size;
    }
    memcpy(o, l, (size_t)(lend - l));
    o += lend - l;
    memcpy(o, r, (size_t)(rend - r));
    memcpy(a, tmp, n * size);
}

void qsort(void* base, size_t n, size_t size, int (*cmp)(const void*, const void*)) {
    if (n < 2 || size == 0) return;
    char* tmp = malloc(n * size);
    if (!tmp) abort();
    merge_sort(base, tmp, n, size, cmp);
    free(tmp);
}
