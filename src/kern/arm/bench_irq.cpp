#ifdef Q7_BENCH

#include "kern/arm/bench_irq.h"

#include <stdio.h>

#include "kern/cpu_lock.h"
#include "kern/panic.h"
#include "kern/arm/timer_irq_probe.h"

namespace {

// Cycle-counter readings of the handler, and how often it ran.
struct Handler_marks
{
  Mword entered, leaving;
  unsigned hits;
};

Handler_marks volatile marks;

// The handler of the one interrupt: stops the timer so that it does not
// fire again, between two readings of the counter. The end of interrupt
// after them is the exit's: every handler of a device writes it.
void on_bench_irq(Irq_base *irq, void *)
{
  marks.entered = Sysreg::read_pmccntr();
  Timer_regs::write_cnthp_ctl(0);
  ++marks.hits;
  marks.leaving = Sysreg::read_pmccntr();
  static_cast<Timer_irq_probe *>(irq)->ack();
}

// The counter right before interrupts are unmasked and right after the
// interrupt that is pending then has returned.
struct Irq_window
{
  Mword before, after;
};

// Unmasks interrupts for one instruction's time, with the timer's pending.
Irq_window take_pending_irq()
{
  Irq_window w;
  asm volatile("mrc p15, 0, %0, c9, c13, 0\n\t"  // PMCCNTR
               "cpsie i\n\t"
               "mrc p15, 0, %1, c9, c13, 0\n\t"
               "cpsid i"
               : "=&r"(w.before), "=r"(w.after)
               :
               : "memory");
  return w;
}

}

void bench_irq_entry_exit()
{
  Cpu_lock_guard guard;
  Timer_irq_probe probe(on_bench_irq);
  probe.attach();

  Timer_irq_probe::fire_now();
  Irq_window w = take_pending_irq();
  probe.detach();

  if (marks.hits != 1)
    panic("bench: %u timer interrupts taken instead of one", marks.hits);
  printf("bench: irq_entry_instructions %lu\n", (unsigned long)(marks.entered - w.before));
  printf("bench: irq_exit_instructions %lu\n", (unsigned long)(w.after - marks.leaving));
  // The handler's own work between its two readings is not the path's.
  printf("bench: irq_entry_exit_instructions %lu\n",
         (unsigned long)(marks.entered - w.before + w.after - marks.leaving));
}

#endif
