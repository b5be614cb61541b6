/*
 * Adds a debugger command that prints the high-water mark of one debugger stack and then stays in
 * the debugger; kmon_init_test_stack must run to construct its static module.
 */
#ifdef Q7_TEST_BUILD

#include "kmon/kmon_test_stack.h"

#include <stdio.h>

#include "kern/kmon_hooks.h"
#include "kmon/kmon_module.h"
#include "types/static_object.h"

namespace {

class Stack_use_module final : public Kmon_module
{
public:
  Stack_use_module() : Kmon_module("MISC") {}

  Action_code action(int, void **, char const **, int *) override
  {
    printf("\ndebugger stack: %u bytes used\n", debugger_stack_high_water(0));
    return Stay;
  }
  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  // Both the short key and the help text are null.
  Cmd const _cmds[1] = { { 0, nullptr, "stackuse", "", nullptr, nullptr } };
};

Static_object<Stack_use_module> stack_use_module;

}

void kmon_init_test_stack() { stack_use_module.construct(); }

#endif
