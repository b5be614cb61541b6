// The general commands.

#include "kmon/kmon_general.h"

#include <stdio.h>

#include "kern/kernel_console.h"
#include "kern/terminate.h"
#include "kmon/kmon_help.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_settings.h"
#include "types/static_object.h"

namespace {

enum : unsigned { Last_row = 127 };

// A module of one or more commands that need no arguments.
class Simple_module : public Kmon_module
{
public:
  // Keeps the pointer to the command table without copying it, so the table must live as long as
  // the module and hold n entries.
  Simple_module(Cmd const *cmds, int n, Action_code (*run)(int id))
  : Kmon_module("GENERAL"), _cmds(cmds), _n(n), _run(run)
  {}

  Action_code action(int id, void **, char const **, int *) override { return _run(id); }
  int num_cmds() const override { return _n; }
  Cmd const *cmds() const override { return _cmds; }

private:
  Cmd const *_cmds;
  int _n;
  Action_code (*_run)(int id);
};

Kmon_module::Action_code toggle_mode(int)
{
  // Flipped before the message is built, so the text names the new mode and the command that is
  // valid there: going from long to short prints "short" and "*".
  dbg_short_mode = !dbg_short_mode;
  printf("\ntoggle mode: now in %s command mode (use '%s' to switch back)\n",
         dbg_short_mode ? "short" : "long", dbg_short_mode ? "*" : "mode");
  return Kmon_module::Stay;
}

Kmon_module::Action_code go(int)
{
  putchar('\n');
  return Kmon_module::Leave;
}

Kmon_module::Action_code help(int)
{
  dbg_help();
  return Kmon_module::Stay;
}

Kmon_module::Action_code stop(int)
{
  // Entry to the debugger may have switched output off on the direct consoles, and leave_on_cpu0,
  // which switches it back on, does not run on this path. Output therefore has to be enabled here,
  // before terminate.
  Kernel_console *con = kernel_console();
  con->change_state(0, Console::Gzip | Console::Kdb, ~Mword(0), Console::Output_enabled);
  con->change_state(0, Console::Push | Console::Kdb, ~Mword(0), Console::Input_enabled);
  // The command loop limited scrolling to the screen height. This repeats what it does at its own
  // end, as control does not get back there if terminate does not return.
  printf("\033[%u;%ur", 1u, unsigned(Last_row));
  printf("\033[%u;%uf", kmon_settings.height, 1u);
  dbg_cursor(Last_row, 1);
  terminate(1);
  return Kmon_module::Stay;
}

Kmon_module::Cmd const mode_cmds[] = {
  { 0, "*", "mode", "", "*|mode\tswitch long and short command mode", nullptr },
};
Kmon_module::Cmd const go_cmds[] = {
  { 0, "g", "go", "", "g\tleave kernel debugger\nReturn\tshow debug message", nullptr },
};
// "?" has no help text, so the help screen skips it and lists "h" alone.
Kmon_module::Cmd const help_cmds[] = {
  { 0, "h", "help", "", "h\tShow this help screen.", nullptr },
  { 0, "?", nullptr, "", nullptr, nullptr },
};
Kmon_module::Cmd const exit_cmds[] = {
  { 0, "^", "exit", "", "^\treboot the system", nullptr },
};

Static_object<Simple_module> mode_module, go_module, help_module, exit_module;

}

void kmon_init_general()
{
  // Each count must match the length of its table, because print_category walks the entries up to
  // num_cmds().
  mode_module.construct(mode_cmds, 1, toggle_mode);
  go_module.construct(go_cmds, 1, go);
  help_module.construct(help_cmds, 2, help);
  exit_module.construct(exit_cmds, 1, stop);
}
