// Command sequences through the debugger's push console.

#include "kmon/kmon_sequence.h"

#include <string.h>

#include "kern/kernel_console.h"
#include "kern/push_console.h"
#include "kmon/kmon_init.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_parse.h"
#include "kmon/kmon_status.h"
#include "types/static_object.h"

namespace {

Static_object<Push_console> push_console;

// The keys a short-mode sequence may run without stopping at the prompt.
char const Sequence_keys[] = "bEIJLMNOPSU^Z*";

// One step of a sequence: -1 goes on, else the sequence's result.
int sequence_step()
{
  kernel_console()->change_state(0, 0, ~Mword(Console::Output_enabled), 0);
  if (!dbg_short_mode)
    {
      Kmon_line_cmd const l = dbg_read_line();
      if (!l.found.module)
        return 1;
      int const r = dbg_parse_args(l.found.module, l.found.cmd, l.args, Key_none);
      return r == Parse_error ? 0 : -1;
    }

  int const key = dbg_getkey();
  if (key == Key_lf || key == Key_cr || key == ' ')
    return 1;
  dbg_screen_used = true;
  if (key <= 0 || key > 0xff || !strchr(Sequence_keys, key))
    return 0;
  char const text[2] = { char(key), 0 };
  Kmon_found_cmd const f = dbg_find_command(text);
  if (f.module && dbg_parse_args(f.module, f.cmd, nullptr, Key_none) != Parse_error)
    dbg_screen_used = false;
  return dbg_screen_used ? 0 : -1;
}

}

void kmon_register_push_console()
{
  Push_console *pc = push_console.construct();
  // Input only: what the kernel prints need not pass through it.
  pc->set_state(Console::Input_enabled);
  kernel_console()->register_console(pc, 0);
}

int dbg_run_sequence(char const *text, unsigned len)
{
  Push_console *pc = push_console.get();
  for (unsigned i = 0; i < len && text[i]; ++i)
    pc->push(static_cast<unsigned char>(text[i]));
  pc->push('_');

  int r;
  while ((r = sequence_step()) < 0)
    ;
  pc->clear();
  // The push console discards output: it gets none.
  kernel_console()->change_state(0, Console::Gzip | Console::Push, ~Mword(0), Console::Output_enabled);
  return r;
}

void dbg_push_key(char key) { push_console.get()->push(static_cast<unsigned char>(key)); }
