#pragma once
// Screen helpers of the debugger's views: cursor and scroll region, screen
// clearing, the separator line, text and number entry on the status row,
// and the cursor keys of a text of fixed-length lines.

#include "types/types.h"

// Special keys from the kernel console; the views take the letters too.
enum Kmon_cursor_key : int
{
  Key_down = 0x1b2,        // "j"
  Key_up = 0x1b8,          // "k"
  Key_left = 0x1b4,        // "h"
  Key_right = 0x1b6,       // "l"
  Key_page_down = 0x1b3,   // "J"
  Key_page_up = 0x1b9,     // "K"
  Key_home = 0x1b7,        // "H"
  Key_end = 0x1b1,         // "L"
};

// Moves the cursor to row, column (counted from 1).
void dbg_cursor(unsigned row, unsigned column);
// Sets the scroll region; (0, 0) resets it.
void dbg_scroll_region(unsigned top, unsigned bottom);
// Mode 1 scrolls the old content away, any other overwrites it; the cursor
// ends at row 1, column 1.
void dbg_clear_screen(int mode);
// A line of screen-width dashes.
void dbg_print_line();

// The thread that ran on cpu when it entered the debugger: its entry
// frame lies in the thread's 4-KiB block.
Address dbg_cpu_thread(unsigned cpu);
// That thread when the block is a registered thread's, else null; and the
// one of the CPU that entered (CPU 0 when none is known).
class Thread;
Thread *dbg_thread_of_cpu(unsigned cpu);
Thread *dbg_current_thread();
// The object at o (a "%q" argument) when it is a thread, else null.
Thread *dbg_as_thread(void *o);

// Whether key ends a view: Escape (which clears the status row), or a
// key that starts a command, which the command loop then reads.
bool dbg_leave_key(int key);

// Edits the NUL-terminated text in buf (size bytes) after its end: 1 on
// Return, 0 on ESC (which clears the status row).
int dbg_edit_text(char *buf, unsigned size);

// Reads at most digits characters of a number in base 10 or 16 (lower-case
// digits), first_key being the first key or 0: 1 with *result set, 0 on
// ESC or when nothing was typed.
int dbg_read_number(Unsigned32 *result, unsigned digits, unsigned base, int first_key);

// The cursor over a text of page_lines lines of line_length positions a
// page: first line *first, cursor line *row, column *column (or none).
struct Kmon_scroll
{
  unsigned line_length;
  unsigned page_lines;
  unsigned last_first;       // the largest first line
  unsigned last_position;    // 0: line_length * (page_lines - 1 + last_first) - 1
  unsigned *first;
  unsigned *row;
  unsigned *column;          // may be null
};
// Applies key; 1 when it was a cursor key, with *changed telling whether
// the first line moved.
int dbg_scroll_key(int key, Kmon_scroll const &s, bool *changed);
