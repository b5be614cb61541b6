#pragma once
// The argument parser: works through a command's argument format,
// reading keys (short mode: typed; long mode: the rest of the command
// line, then carriage returns), storing what they give in the command's
// buffer, and calls the module's action.

#include "kmon/kmon_module.h"

// The parser's answers.
enum Kmon_parse_result : int
{
  Parse_leave = 0,
  Parse_stay = 1,
  Parse_completed = 2,
  Parse_error = 3,
};

// Runs cmd of module m; args is the long-mode argument text (null in
// short mode), first_key the key pushed back before the parse starts.
int dbg_parse_args(Kmon_module *m, Kmon_module::Cmd const *cmd, char const *args, int first_key);

// A module's own conversion letter: called with (letter, pointer to the
// value size in bytes, the long-mode argument cursor, the buffer); 0 goes
// on (the buffer advances by the size), anything else is an action code
// the parser answers at once.
typedef int (*Kmon_format_handler)(char letter, int *size, char const **args, void *buf);

// Installs handler for a letter "a" to "z" whose slot is free.
bool dbg_register_format(char letter, Kmon_format_handler handler);

// A field of the "S" conversion is followed by this function, called
// after every key with (pointer to the field, its width, the key).
typedef void (*Kmon_complete_fn)(char **field, unsigned width, int key);
