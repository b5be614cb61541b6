#include "kern/kmon_hooks.h"

extern "C" {
Kmon_trap_hook kmon_trap_hook;

int nested_trap_handler(Trap_state *ts)
{
  if (!kmon_trap_hook)
    return 1;
  return kmon_trap_hook(ts, 0);
}
}
