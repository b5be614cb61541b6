#pragma once
// The output back-end of the kernel's C library.

#include <stddef.h>

class Console;

// Makes c the console that the C library writes to.
void console_backend_set(Console *c);

// Writes len bytes to the back-end's console, each newline as "\r\n".
// Returns true when everything was written (also when there is no console
// yet: early output is dropped), false when the console refused the text.
bool console_backend_write(char const *data, size_t len);
