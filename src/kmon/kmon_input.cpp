// Reading and running commands in the short and the long command mode.

#include "kmon/kmon_input.h"

#include <stdio.h>
#include <string.h>

#include "kmon/kmon_console_io.h"
#include "kmon/kmon_parse.h"
#include "kmon/kmon_status.h"

// Command lookup depends on this global, so find_key and dbg_exec_text switch it for their own use
// and put the old value back afterwards.
bool dbg_short_mode = true;
int dbg_next_key = Key_none;
// Zero means that no key is pending, which is why dbg_push_command_key refuses key 0. One key
// fits; a second push replaces the first.
unsigned char dbg_pushed_command_key;
bool dbg_banner_shown;

namespace {

// Shared by the line editor and completion. line_len stays at or below 255 and line[line_len] is
// NUL after each edit, so line can be used as a C string at any point between keys.
char line[Kmon_line_size];
unsigned line_len;

// The command whose short key is key, searching as short mode does.
Kmon_found_cmd find_key(int key)
{
  char const text[2] = { char(key), 0 };
  bool const mode = dbg_short_mode;
  dbg_short_mode = true;
  Kmon_found_cmd found = dbg_find_command(text);
  dbg_short_mode = mode;
  return found;
}

int read_key_command()
{
  int key;
  for (;;)
    {
      // A pushed key goes ahead of the console and is cleared as it is taken, so it runs once.
      if (dbg_pushed_command_key)
        {
          key = dbg_pushed_command_key;
          dbg_pushed_command_key = 0;
        }
      else
        key = dbg_getkey();
      // The help key's code lies above 0xff and would be dropped by the range test below, so it
      // becomes 'h' first.
      if (key == Key_help)
        key = 'h';
      // Other control keys and codes above 0xff are skipped silently. Return passes because it has
      // a meaning of its own further down when no command claims it.
      if ((key >= ' ' && key <= 0xff) || key == Key_lf || key == Key_cr)
        break;
    }
  printf("\033[K%c", key);

  Kmon_found_cmd const f = find_key(key);
  if (f.module)
    return dbg_parse_args(f.module, f.cmd, nullptr, Key_none);
  if (key == Key_lf || key == Key_cr)
    dbg_banner_shown = false;
  else
    puts(" -- unknown command");
  return Parse_stay;
}

void set_line(char const *text, unsigned len)
{
  line_len = len < Kmon_line_size - 1 ? len : Kmon_line_size - 1;
  memcpy(line, text, line_len);
  line[line_len] = 0;
}

// How many leading characters a and b share.
unsigned common_prefix(char const *a, char const *b)
{
  // Stops at the first difference or at the end of a; b's terminator counts as a difference.
  // "dump" and "dug" give 2.
  unsigned n = 0;
  while (a[n] && a[n] == b[n])
    ++n;
  return n;
}

// Completes the typed name in place. One match is filled in with a blank after it, several are
// listed and the line grows to what they share, and none leaves everything as it was.
void complete_line()
{
  Kmon_module::Cmd const *only = nullptr;
  unsigned matches = 0;
  for (Kmon_module *m = Kmon_module::first(); m; m = m->next())
    for (int i = 0; i < m->num_cmds(); ++i)
      if (dbg_name_match(m->cmds()[i].name, line, false))
        {
          only = &m->cmds()[i];
          ++matches;
        }
  if (!matches)
    return;
  if (matches == 1)
    {
      unsigned const len = unsigned(strlen(only->name));
      // The typed part is already on the screen, so only the rest is printed: with "du" typed and
      // "dump" found, that is "mp".
      if (line_len < len)
        fputs(only->name + line_len, stdout);
      putchar(' ');
      set_line(only->name, len);
      if (line_len < Kmon_line_size - 1)
        {
          line[line_len++] = ' ';
          line[line_len] = 0;
        }
      return;
    }

  putchar('\n');
  // Comparing each match with the first one is enough, because the prefix common to all is the
  // shortest of those results. "dump", "dumpall" and "dug" take prefix from 4 through 4 to 2.
  char const *first = nullptr;
  unsigned prefix = 0;
  for (Kmon_module *m = Kmon_module::first(); m; m = m->next())
    for (int i = 0; i < m->num_cmds(); ++i)
      {
        Kmon_module::Cmd const &c = m->cmds()[i];
        if (!dbg_name_match(c.name, line, false))
          continue;
        printf("%s %s\n", c.name, c.fmt ? c.fmt : "");
        if (!first)
          prefix = unsigned(strlen(first = c.name));
        else if (common_prefix(first, c.name) < prefix)
          prefix = common_prefix(first, c.name);
      }
  set_line(first, prefix);
  dbg_status_line(nullptr, nullptr, nullptr);
  fputs(line, stdout);
}

}

int dbg_getchar()
{
  if (dbg_next_key != Key_none)
    {
      int c = dbg_next_key;
      dbg_next_key = Key_none;
      return c;
    }
  int c;
  // A poll result of -1 means no key yet, and the idle hook runs between polls.
  while ((c = dbg_poll_key()) == -1)
    dbg_idle();
  return c == Key_escape_alone ? Key_esc : c;
}

int dbg_getkey()
{
  int c = dbg_getchar();
  dbg_restop_cpus();
  return c;
}

void dbg_echo(int key)
{
  if (dbg_short_mode)
    putchar(key);
}

Kmon_line_cmd dbg_read_line()
{
  set_line("", 0);
  for (;;)
    {
      int const c = dbg_getkey();
      // Unlike Return on an empty line, Escape leaves dbg_banner_shown alone.
      if (c == Key_esc)
        {
          // Escape gives up the line.
          putchar('\n');
          return { { nullptr, nullptr }, nullptr };
        }
      if (c > 0xff)
        continue;
      if (c == Key_backspace || c == Key_del)
        {
          if (line_len)
            {
              // Moves the cursor one column left and erases from there to the end of the row,
              // matching the character dropped from line.
              printf("\033[%u%c", 1u, 'D');
              fputs("\033[K", stdout);
              line[--line_len] = 0;
            }
          continue;
        }
      if (c == Key_tab)
        {
          complete_line();
          continue;
        }
      if (c == Key_lf || c == Key_cr)
        {
          putchar('\n');
          if (!line_len)
            {
              dbg_banner_shown = false;
              return { { nullptr, nullptr }, nullptr };
            }
          Kmon_found_cmd const f = dbg_find_command(line);
          if (f.module)
            {
              // The arguments are not copied: args points into line behind the name and its
              // blanks, so it holds only until the next line is read. "dump 10" with the command
              // "dump" gives "10".
              char const *args = line + strlen(f.cmd->name);
              while (*args == ' ')
                ++args;
              return { f, args };
            }
          printf("unknown command: '%s'\n", line);
          dbg_status_line(nullptr, nullptr, nullptr);
          set_line("", 0);
          continue;
        }
      // Once 255 characters are in the line, further ones are dropped without an echo, which keeps
      // the last byte for the NUL.
      if (c >= ' ' && line_len < Kmon_line_size - 1)
        {
          line[line_len++] = char(c);
          line[line_len] = 0;
          printf("\033[K%c", c);
        }
    }
}

int dbg_read_command()
{
  int r;
  if (dbg_short_mode)
    r = read_key_command();
  else
    {
      Kmon_line_cmd const l = dbg_read_line();
      if (!l.found.module)
        return Parse_stay;
      r = dbg_parse_args(l.found.module, l.found.cmd, l.args, Key_none);
    }
  if (r == Parse_leave)
    dbg_banner_shown = false;
  return r;
}

// The mode stays switched while the command runs, so dbg_echo follows long_mode too. In short mode
// only the first character of text counts. Empty text or an unknown command leaves r at Parse_stay
// and so returns false.
bool dbg_exec_text(char const *text, bool long_mode)
{
  bool const mode = dbg_short_mode;
  dbg_short_mode = !long_mode;
  int r = Parse_stay;
  if (long_mode)
    {
      Kmon_found_cmd const f = dbg_find_command(text);
      if (f.module)
        {
          char const *args = text + strlen(f.cmd->name);
          while (*args == ' ')
            ++args;
          r = dbg_parse_args(f.module, f.cmd, args, Key_none);
        }
    }
  else if (*text)
    {
      Kmon_found_cmd const f = find_key(static_cast<unsigned char>(*text));
      if (f.module)
        r = dbg_parse_args(f.module, f.cmd, nullptr, Key_none);
    }
  dbg_short_mode = mode;
  return r == Parse_completed;
}

bool dbg_push_command_key(int key)
{
  // The range keeps the key within the unsigned char it is stored in and away from 0, the mark for
  // no key.
  if (key <= 0 || key > 0xff)
    return false;
  if (key != 'j' && key != '_' && !find_key(key).module)
    return false;
  dbg_pushed_command_key = static_cast<unsigned char>(key);
  return true;
}
