#pragma once
// The prompt and status row at the bottom of the debugger's screen.

#include <stdarg.h>

// Run before the prompt text is printed (a view shows its current thread).
struct Kmon_prompt_hook
{
  void (*fn)();
  Kmon_prompt_hook *next;
};
void dbg_add_prompt_hook(Kmon_prompt_hook *hook);

// Prints the status row: the name (or the prompt), the formatted text
// (none for a null format or "_"), the message right-aligned.
void dbg_status_line(char const *name, char const *message, char const *fmt, ...)
  __attribute__((format(printf, 3, 4)));
// Clears the status row after the prompt's place and marks the screen used.
void dbg_clear_status();

// Set when a command drew on the status row.
extern bool dbg_screen_used;

// Characters of text outside / inside "ESC [ ... m" sequences.
unsigned dbg_visible_length(char const *text);
unsigned dbg_escape_length(char const *text);
