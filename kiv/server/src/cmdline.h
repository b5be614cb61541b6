#pragma once
// The root task's command line: words, options and flag lists.

#include "text.h"

namespace Kiv {

struct Word
{
  Text word;     // without its quotes
  Text start;    // the text from the word's first character (its quote) on
  Text rest;     // what follows the word and its delimiter
};

// Splits the first word off text; an empty word means there is none.
// Quotes ' and " hold a word with blanks; an unterminated one yields no
// word. A NUL ends the text.
Word next_word(Text text);

struct Flag_name
{
  char const *name;
  unsigned value;
};

// The OR of the values of the names in a list split at ',', '|' and '+';
// unknown names are reported against option (its '=' left out) and
// skipped; an empty piece ends the list.
unsigned parse_flag_list(Text list, Flag_name const *names, unsigned count, Text option);

// What the command line sets; the debug level itself is the process's.
struct Start_options
{
  Text init_program{ "rom/nuv", 7 };
  Text init_arguments;
  unsigned vorq_debug_level = 2;
  unsigned loader_flags = 0;
  // Test builds: how often the init program runs, each run after the last
  // one's exit, with rom/ferlo started before as its backtrace service;
  // 0 for a plain start.
  unsigned ferlo_runs = 0;
};

// Reads the options after the program's own name; the first word that is
// no option, or the rest after "--", become the init program's arguments.
void parse_options(Text cmdline, Start_options *out);

}
