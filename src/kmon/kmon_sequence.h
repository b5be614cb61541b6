#pragma once
// Command sequences: a text run as if typed, from the kernel options or
// a program's request.

// Runs the len characters of text (up to a NUL) as typed keys, "_" being
// Return; 1 when the CPUs may go on at once, 0 to stay at the prompt.
int dbg_run_sequence(char const *text, unsigned len);

// Queues key as if typed; the first command read takes it.
void dbg_push_key(char key);
