/* Code run only at a program's start (included by dos.ld): none apart. */
