// The debugger's keys come from the kernel console.

#include "kmon/kmon_console_io.h"

#include "kern/kernel_console.h"
#include "kern/arm/sysreg.h"
#include "kmon/kmon_state.h"

int dbg_poll_key()
{
  return kernel_console()->getchar(false);
}

void dbg_idle()
{
  if (kmon_state.idle_hook)
    kmon_state.idle_hook();
  else
    Sysreg::yield();
}

void dbg_restop_cpus()
{
  dbg_stop_cpus(false);
}
