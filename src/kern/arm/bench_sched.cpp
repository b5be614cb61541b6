#ifdef Q7_BENCH

#include "kern/arm/bench_sched.h"

#include <stdio.h>

#include "kern/cpu_lock.h"
#include "kern/kernel_mode_thread.h"
#include "kern/thread.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/timer_irq_probe.h"
#include "kmon/tbuf_bench.h"

namespace {

enum : unsigned { Rounds = 3 };  // the first round enters the partner anew

// Cycle-counter readings on both sides of the switches.
struct Switch_marks
{
  Mword kernel_out, partner_in, partner_out, kernel_in;
};

Switch_marks volatile marks;

// The partner thread: in the kernel all the time, it notes when it runs
// and blocks again at once.
[[noreturn]] void partner()
{
  Context *self = current();
  for (;;)
    {
      marks.partner_in = Sysreg::read_pmccntr();
      self->state_del(Thread_ready);
      marks.partner_out = Sysreg::read_pmccntr();
      self->schedule();
    }
}

// The kernel thread wakes the partner without switching and schedules:
// the partner runs, blocks and schedules back.
void bench_thread_switch()
{
  Thread *p = create_kernel_mode_thread(partner, 1);
  p->state_del(Thread_ready);
  Context *self = current();
  Cpu_lock_guard guard;
  for (unsigned i = 0; i < Rounds; ++i)
    {
      p->wake_without_switch(self->sched());
      marks.kernel_out = Sysreg::read_pmccntr();
      self->schedule();
      marks.kernel_in = Sysreg::read_pmccntr();
    }
  printf("bench: thread_switch_instructions %lu\n",
         (unsigned long)(marks.partner_in - marks.kernel_out));
  printf("bench: thread_switch_back_instructions %lu\n",
         (unsigned long)(marks.kernel_in - marks.partner_out));
}

// One tick taken in an interrupt window of the kernel thread.
void bench_tick()
{
  Cpu_lock_guard guard;
  Timer_irq_probe::fire_now();
  Mword before, after;
  asm volatile("mrc p15, 0, %0, c9, c13, 0\n\t"  // PMCCNTR
               "cpsie i\n\t"
               "mrc p15, 0, %1, c9, c13, 0\n\t"
               "cpsid i"
               : "=&r"(before), "=r"(after)
               :
               : "memory");
  printf("bench: tick_instructions %lu\n", (unsigned long)(after - before));
}

}

void bench_scheduler()
{
  bench_thread_switch();
  bench_tick();
  bench_tbuf();
  puts("bench: figures done");
}

#endif
