/*
 * Reads an object argument character by character, from typed keys or the rest of the command
 * line, and turns it into an object address. next_key picks the source and supplies a carriage
 * return once the line runs out, which ends the loop in read_kobject.
 */
#include "kmon/kobject_arg.h"

#include <stdio.h>

#include "kmon/kmon_input.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_parse.h"
#include "kmon/kobject_describe.h"

namespace {

enum : unsigned { Text_max = 18 };

// The next key: the pushed-back one, typed in short mode, else the rest
// of the command line and then carriage returns.
int next_key(char const **args)
{
  if (dbg_next_key != Key_none)
    {
      int const c = dbg_next_key;
      dbg_next_key = Key_none;
      return c;
    }
  if (dbg_short_mode)
    return dbg_getchar();
  if (!*args || !**args)
    return Key_cr;
  return static_cast<unsigned char>(*(*args)++);
}

int read_kobject(char, int *size, char const **args, void *buf)
{
  char text[Text_max + 1];
  unsigned n = 0;
  for (;;)
    {
      int const c = next_key(args);
      if (c == Key_esc)
        return Kmon_module::Error;
      if (c == Key_lf || c == Key_cr || c == ' ')
        break;
      if (c == Key_backspace || c == Key_del)
        {
          if (n)
            {
              --n;
              if (dbg_short_mode)
                printf("\b \b");
            }
          continue;
        }
      // Other characters, and those past the limit, are dropped without an error, so "0x1f" is
      // read as "01f".
      if (n < Text_max && (kobj_hex_digit(char(c)) >= 0 || (c == 'P' && !n)))
        {
          text[n++] = char(c);
          dbg_echo(c);
        }
    }
  text[n] = '\0';
  *size = sizeof(Mword);
  // A text that names no object is not an error: 0 is stored and the read succeeds.
  if (buf)
    *static_cast<Mword *>(buf) = Mword(kobj_parse_q(text));
  return 0;
}

}

void kmon_register_kobject_arg() { dbg_register_format('q', read_kobject); }
