#pragma once
// An interrupt object on the HYP timer's interrupt that calls one plain
// function on each hit. The test and benchmark builds use it to take timer
// interrupts before the scheduler's tick object exists.

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/irq_base.h"
#include "kern/irq_chip.h"
#include "kern/irq_mgr.h"
#include "kern/panic.h"
#include "kern/arm/generic_timer.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/timer_regs.h"

class Timer_irq_probe final : public Irq_base
{
public:
  explicit Timer_irq_probe(Hit_func on_hit) { handler = on_hit; }
  ~Timer_irq_probe() override { assert(!chip || chip == &default_irq_chip); }

  // One handler serves both trigger modes.
  void switch_mode(bool) override {}

  // Binds the probe, unmasked, to the timer's interrupt on the boot CPU in
  // the mode the tick uses. The timer itself stays off until rearmed.
  void attach()
  {
    assert(cpu_lock.test());
    flags |= F_enabled;
    if (!Irq_mgr::mgr->gsi_attach(this, Generic_timer::irq(), true))
      panic("Timer_irq_probe: cannot attach IRQ %u", Generic_timer::irq());
    chip->set_mode_percpu(0, pin, Generic_timer::irq_mode());
  }

  // Stops the timer and unbinds the probe again.
  void detach()
  {
    assert(cpu_lock.test());
    Timer_regs::write_cnthp_ctl(0);
    chip->unbind(this);
    flags &= ~F_enabled;
  }

  // Makes the timer's interrupt pending at once: a compare value already reached.
  static void fire_now()
  {
    Timer_regs::write_cnthp_cval(Timer_regs::read_cntpct());
    Timer_regs::write_cnthp_ctl(Timer_regs::Ctl_enable);
    Sysreg::isb();
  }

  // Ends the interrupt at the chip.
  void ack() { chip->ack(pin); }

  // Ends a one-shot interrupt: the timer stops, so it does not fire again.
  void stop_and_ack()
  {
    Timer_regs::write_cnthp_ctl(0);
    ack();
  }
};
