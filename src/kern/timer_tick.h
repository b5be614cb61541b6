#pragma once
// The scheduling tick: one interrupt object on the HYP physical timer's
// interrupt of every CPU. Each tick charges the running context, runs
// read-copy-update work, expires timeouts (the timeslice among them) and
// schedules when any of them asks for it.

#include "kern/cpu_local.h"
#include "kern/irq_base.h"

class Timer_tick final : public Irq_base
{
public:
  enum : Unsigned64 { Tick_us = 1000 };

  // Kernel-thread start of cpu: builds the object (on CPU 0) and attaches
  // it to the timer's interrupt of cpu; panics when it cannot be attached.
  static void setup(Cpu_number cpu);
  // Unmasks the interrupt of cpu and starts its timer.
  static void enable(Cpu_number cpu);
  // Masks the interrupt of cpu, on that CPU: it ticks no more until
  // enabled again (the kernel debugger stops the ticks so).
  static void disable(Cpu_number cpu);
  // The object; fails "_constructed" before setup.
  static Timer_tick *irq();
  // A tick's work on the current CPU cpu, from the timer's interrupt or a
  // timer IPI: charges the running context, runs read-copy-update work,
  // expires timeouts and schedules when any of it asks for it.
  static void tick_work(Cpu_number cpu);

  void switch_mode(bool) override {}

private:
  static void handle(Irq_base *irq, void *);
};
