/* Included by dos.ld before a program's TVR_LINKED_LAST code: nothing. */
