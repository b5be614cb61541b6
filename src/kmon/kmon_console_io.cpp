// The debugger's keys come from the kernel console.

#include "kmon/kmon_console_io.h"

#include "kern/delay.h"
#include "kern/kernel_console.h"
#include "kern/arm/sysreg.h"
#include "kmon/kmon_state.h"

int dbg_poll_key()
{
  return kernel_console()->getchar(false);
}

void dbg_idle()
{
  enum : unsigned { Busy_polls = 200, Busy_poll_us = 10 };
  // Keys typed in a row come a little apart: waiting for them here keeps
  // a pasted line from taking a tick per key.
  for (unsigned i = 0; i < Busy_polls; ++i)
    {
      if (kernel_console()->char_avail() > 0)
        return;
      delay_us(Busy_poll_us);
    }
  if (kmon_state.idle_hook)
    kmon_state.idle_hook();
  else
    Sysreg::yield();
}

void dbg_restop_cpus()
{
  dbg_stop_cpus(false);
}
