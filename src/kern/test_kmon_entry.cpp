/*
 * Posts a call that makes CPU 1 enter the kernel debugger, then spins until the flag set after
 * kdebug_enter shows that it left.
 */
#include "kern/test_kmon_entry.h"

#include <stdio.h>

#include "kern/cpu_call.h"
#include "kern/cpu_lock.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/vectors.h"

namespace {

// Volatile, as CPU 1 writes it while the first CPU polls it.
volatile bool left_debugger;

bool enter_debugger(Mword, Cpu_number const *)
{
  kdebug_enter("CPU1 ENTRY");
  left_debugger = true;
  return false;
}

}

void test_kmon_entry_on_cpu1()
{
  if (!cpu_online(1))
    {
      puts("kmon entry: one CPU only");
      return;
    }
  static Cpu_call call(enter_debugger, 0, true);
  call.post(1);
  // With interrupts on, so that the debug IPI reaches this CPU.
  Cpu_lock::Status const irqs = cpu_lock.test_and_set();
  cpu_lock.clear();
  while (!left_debugger)
    Sysreg::yield();
  cpu_lock.set(irqs);
  puts("kmon entry: CPU 1 left the debugger");
}
