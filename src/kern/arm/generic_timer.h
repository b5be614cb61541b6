#pragma once
// The ARM generic timer: the kernel's time base and the source of the
// scheduling tick (the HYP physical timer), and the scalers the user clock
// code in the KIP needs.

#include "kern/arm/timer_scaler.h"
#include "types/types.h"

class Cpu;

class Generic_timer final
{
public:
  enum : Unsigned32
  {
    Hyp_phys_timer_irq = 26,  // private interrupt of the HYP physical timer
    Tick_irq_mode = 3,        // mode word the tick interrupt is attached with
  };

  // Per-CPU set-up; the boot CPU (number 0) also reads the frequency and
  // computes the shared values. cpu is the CPU's record.
  static void init(Cpu const &cpu);
  static unsigned irq() { return Hyp_phys_timer_irq; }
  static unsigned irq_mode() { return Tick_irq_mode; }
  // Arms the HYP physical timer one tick interval from now.
  static void rearm();
  // Arms it one interval after the tick that is due now, so that ticks
  // keep to their period when one is taken late; after a tick missed
  // altogether, one interval from now.
  static void advance();
  static void enter_slow_tick() { _tick.enter_slow_tick(); }
  static void leave_slow_tick() { _tick.leave_slow_tick(); }
  // Microseconds since the counter started.
  static Unsigned64 clock_us();
  // Copies the user clock code with its scalers into the KIP.
  static void setup_kip_clock();

  static Unsigned32 freq() { return _freq; }
  static Unsigned32 interval() { return _tick.interval(); }
  static Timer_scaler const &us_scaler() { return _us; }
  static Timer_scaler const &ns_scaler() { return _ns; }

private:
  static Unsigned32 _freq;
  static Tick_interval _tick;
  static Timer_scaler _us, _ns;
};

// The boot CPU's kernel thread calls this between its calibration lines;
// the generic timer needs no calibration.
void calibrate_timer_loop();
