/* A program's code (included by dos.ld): all of it. */
*(.text .text.*)
