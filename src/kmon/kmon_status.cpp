// The prompt and the status row.

#include "kmon/kmon_status.h"

#include <stdio.h>
#include <string.h>

#include "kmon/kmon_input.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_settings.h"

// Draws the prompt and status row and counts down the columns left while printing, so that the
// message can fill the rest. Escape sequences are counted apart because they take up no column.
bool dbg_screen_used;

namespace {

Kmon_prompt_hook *prompt_hooks;

enum : unsigned { Status_text_size = 128, Status_column = 6 };

}

// Links the caller's own object at the head, so the newest hook runs first. It must stay alive,
// and adding it twice would close the list into a ring.
void dbg_add_prompt_hook(Kmon_prompt_hook *hook)
{
  hook->next = prompt_hooks;
  prompt_hooks = hook;
}

unsigned dbg_escape_length(char const *text)
{
  unsigned n = 0;
  for (char const *p = text; *p; ++p)
    if (p[0] == '\033' && p[1] == '[')
      {
        char const *start = p;
        while (*p && *p != 'm')
          ++p;
        n += unsigned(p - start) + (*p ? 1 : 0);
        // An unterminated sequence counts up to the end; stopping here keeps ++p from stepping
        // past the NUL.
        if (!*p)
          break;
      }
  return n;
}

unsigned dbg_visible_length(char const *text)
{
  return unsigned(strlen(text)) - dbg_escape_length(text);
}

void dbg_status_line(char const *name, char const *message, char const *fmt, ...)
{
  dbg_cursor(kmon_settings.height, 1);
  int space = int(kmon_settings.width);
  fputs(kmon_settings.prompt_color, stdout);
  if (name)
    {
      printf("%s: ", name);
      space -= int(strlen(name)) + 2;
    }
  else
    {
      for (Kmon_prompt_hook *h = prompt_hooks; h; h = h->next)
        h->fn();
      char const *prompt = dbg_short_mode ? "kmon: " : "kmon# ";
      fputs(prompt, stdout);
      space -= int(strlen(prompt));
    }
  fputs("\033[m", stdout);

  if (fmt && strcmp(fmt, "_"))
    {
      char text[Status_text_size];
      va_list args;
      va_start(args, fmt);
      vsnprintf(text, sizeof(text), fmt, args);
      va_end(args);
      fputs(text, stdout);
      space -= int(dbg_visible_length(text));
    }

  if (!message)
    {
      fputs("\033[K", stdout);
      return;
    }
  int const len = int(dbg_visible_length(message));
  int const escapes = int(dbg_escape_length(message));
  // printf counts escape bytes as width, so they are added back: 40 columns left and 8 escape
  // bytes give a width of 48.
  if (len < space - 1)
    printf("%*.*s", space + escapes, len + escapes, message);
  else if (space > 4)
    printf(" %*.*s...", space - 4, space - 4, message);
}

void dbg_clear_status()
{
  // Column 6 lies just past "kmon:" or "kmon#", which stays on screen.
  dbg_cursor(kmon_settings.height, Status_column);
  fputs("\033[K", stdout);
  dbg_screen_used = true;
}
