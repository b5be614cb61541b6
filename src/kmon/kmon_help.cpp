// The help screen and the pager.

#include "kmon/kmon_help.h"

#include <stdio.h>

#include "kmon/kmon_input.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_settings.h"

namespace {

// Help_indent is the width of the two blanks written at the start of each text line; change both
// together.
enum : unsigned { Help_indent = 2, Help_column = 27 };

// Prints one command's help text, a piece at a time; false when the pager
// stopped the output.
bool print_help_text(char const *text, unsigned *lines)
{
  if (!dbg_pager(lines))
    return false;
  fputs("  ", stdout);
  unsigned column = Help_indent;
  for (char const *p = text; *p; ++p)
    {
      if (*p == '\t')
        {
          // Pads to column 27 but writes at least one blank, so a long command never touches its
          // description. For "g" the column is 3 after the letter, and 24 blanks follow.
          do
            {
              putchar(' ');
              ++column;
            }
          while (column < Help_column);
        }
      else if (*p == '\n')
        {
          putchar('\n');
          if (!dbg_pager(lines))
            return false;
          fputs("  ", stdout);
          column = Help_indent;
        }
      else
        {
          putchar(*p);
          ++column;
        }
    }
  putchar('\n');
  return true;
}

// The help of one category's modules; false when the pager stopped it.
bool print_category(Kmon_category const *cat, unsigned *lines)
{
  bool header = false;
  for (Kmon_module *m = Kmon_module::first(); m; m = m->next())
    {
      if (m->category() != cat)
        continue;
      // The header waits for the first module of the category, so a category without modules
      // prints nothing and uses up no line of the page.
      if (!header)
        {
          if (!dbg_pager(lines))
            return false;
          printf("\033[1m[%s]\033[0m %s\n", cat->name(), cat->description());
          header = true;
        }
      for (int i = 0; i < m->num_cmds(); ++i)
        if (m->cmds()[i].help && !print_help_text(m->cmds()[i].help, lines))
          return false;
    }
  return true;
}

}

int dbg_pager(unsigned *counter)
{
  // With a height of 25, calls that find the counter at 0 to 22 pass, and the one that finds 23
  // asks the user.
  if ((*counter)++ <= kmon_settings.height - 3)
    return 1;
  fputs("--- CR: line, SPACE: page, ESC: abort ---", stdout);
  int const c = dbg_getkey();
  fputs("\r\033[K", stdout);
  // The test above has already raised the counter. Taking one off brings it back to the limit, so
  // the next line asks again, while any other key that does not abort restarts at 0 for a whole
  // page.
  if (c == Key_cr || c == Key_lf)
    --*counter;
  else if (c == Key_esc || c == '^' || c == 'q')
    {
      dbg_echo('\n');
      return 0;
    }
  else
    *counter = 0;
  return 1;
}

void dbg_help()
{
  if (!Kmon_module::first())
    {
      puts("No debugger commands seem to have been registered");
      return;
    }
  // One counter serves all categories, so a page can span several of them.
  unsigned lines = 0;
  if (!dbg_pager(&lines))
    return;
  putchar('\n');
  for (Kmon_category *c = Kmon_category::first(); c; c = c->next())
    if (!print_category(c, &lines))
      return;
  putchar('\n');
}
