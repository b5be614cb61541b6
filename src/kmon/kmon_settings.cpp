// The debugger's settings and the prompt colours.

#include "kmon/kmon_settings.h"

#include <stdio.h>
#include <string.h>

// Keeps the debugger's settings in one global object and checks new values before storing them, so
// a rejected one leaves the old in place. The colour is stored as a complete escape sequence,
// ready to print.
Kmon_settings kmon_settings;

char const kmon_separator[] =
  "-----------------------------------------------------------------------";
static_assert(sizeof(kmon_separator) == Kmon_settings::Separator_length + 1);

bool Kmon_settings::set_width(int w)
{
  if (w < int(Min_width) || w > int(Max_width))
    return false;
  width = w;
  return true;
}

bool Kmon_settings::set_height(int h)
{
  if (h < int(Min_height) || h > int(Max_height))
    return false;
  height = h;
  return true;
}

bool dbg_set_prompt_color(int letter)
{
  // The order is that of the terminal colours 30 to 37: "g" at index 2 gives "\033[32m", and "G"
  // gives "\033[32;1m".
  static char const letters[] = "nrgybmcw";
  enum : unsigned { Black = 30, Bold = 1 };
  if (letter <= 0 || letter > 0x7f)
    return false;
  char const *p = strchr(letters, letter | 0x20);
  if (!p)
    return false;
  unsigned const color = Black + unsigned(p - letters);
  if (letter & 0x20)
    snprintf(kmon_settings.prompt_color, sizeof(kmon_settings.prompt_color), "\033[%um", color);
  else
    snprintf(kmon_settings.prompt_color, sizeof(kmon_settings.prompt_color), "\033[%u;%dm",
             color, Bold);
  return true;
}
