/*
 * Reads a hexadecimal word key by key, echoing each accepted digit, and hands it over when Return
 * is pressed.
 */
#include "kmon/kmon_edit_word.h"

#include <stdio.h>

#include "kmon/kmon_input.h"
#include "kmon/kobject_describe.h"

namespace {

enum : unsigned { Max_digits = 8 };

}

int dbg_read_word_commit(Unsigned32 *value, int first_key)
{
  Unsigned32 v = 0;
  unsigned typed = 0;
  for (int c = first_key ? first_key : dbg_getkey();; c = dbg_getkey())
    {
      if (c == Key_esc)
        return 0;
      // Return without digits stores 0 in *value but still returns 0; Escape leaves *value
      // untouched.
      if (c == Key_cr || c == Key_lf)
        {
          *value = v;
          return typed ? 1 : 0;
        }
      if (c == Key_backspace || c == Key_del)
        {
          if (typed)
            {
              // After 1, 2, 3 the value 0x123 becomes 0x12.
              v >>= 4;
              --typed;
              fputs("\b \b", stdout);
            }
          continue;
        }
      int const d = c > 0 && c < 0x100 ? kobj_hex_digit(char(c)) : -1;
      if (d < 0 || typed == Max_digits)
        continue;
      putchar(c);
      v = (v << 4) | Unsigned32(d);
      ++typed;
    }
}
