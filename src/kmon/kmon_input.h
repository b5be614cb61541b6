#pragma once
// Command input: keys from the kernel console, the short and the long
// command mode, running a command given as text.

#include "kmon/kmon_module.h"

enum Kmon_key : int
{
  Key_none = -1,
  Key_backspace = 8,
  Key_tab = 9,
  Key_lf = 10,
  Key_cr = 13,
  Key_esc = 27,
  Key_del = 127,
  Key_escape_alone = 0x101,   // the console's code for Escape alone
  Key_help = 0x1c0,
};

extern bool dbg_short_mode;
extern int dbg_next_key;
extern unsigned char dbg_pushed_command_key;

// A key: the pushed-back one, else the console's next, waiting (through
// the idle hook) until one comes. Escape alone reads as ESC.
int dbg_getchar();
// dbg_getchar, then another call to CPUs that were slow to stop.
int dbg_getkey();
// Echoes key in short mode only.
void dbg_echo(int key);

// Reads and runs one command; 0 when the debugger is to be left.
int dbg_read_command();
// Runs text as a command, in long mode when long_mode is set; true when
// the parser answered Completed.
bool dbg_exec_text(char const *text, bool long_mode);
// Takes key as the next command when it names one in short mode (or is
// "j" or "_"); false otherwise.
bool dbg_push_command_key(int key);

// Reads one line of long mode into the command-line buffer; null when the
// line was empty, else the command it names with its argument text.
struct Kmon_line_cmd
{
  Kmon_found_cmd found;
  char const *args;
};
Kmon_line_cmd dbg_read_line();

// The line editor's buffer: at most 255 characters, NUL-terminated.
enum : unsigned { Kmon_line_size = 256 };

// Whether the entry banner has been printed in this stop; a Return at
// the prompt and a command that leaves clear it.
extern bool dbg_banner_shown;
