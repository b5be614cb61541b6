#pragma once
// The console buffer: a console that keeps what the kernel writes while
// the debugger is not active, and the command "B" that shows it again.

// Allocates the buffer ("-out_buf=<size>", else 8 KiB), registers the
// console and the command; recording starts.
void kmon_init_console_buffer();
