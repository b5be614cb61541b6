#pragma once
// The compressing console: while its output is on, what the kernel prints
// goes into one gzip archive on the serial line. Other code finds it by
// its Gzip attribute and switches to it with the console multiplexer's
// exclusive mode.

// Builds the console and registers it; the heap comes on the first use.
void kmon_init_gzip_console();

// Runs fn with the kernel's output going only into an archive; false,
// without running it, when there is no compressing console.
bool dbg_with_gzip_output(void (*fn)(void *arg), void *arg);
