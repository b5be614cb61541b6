#pragma once
// Interrupts off for a scope, restored to what they were.

#include "kern/arm/sysreg.h"

class Kmon_irqs_off
{
public:
  Kmon_irqs_off() : _psr(Sysreg::read_cpsr()) { Sysreg::irq_fiq_disable(); }
  ~Kmon_irqs_off()
  {
    if (!(_psr & Irq_mask))
      Sysreg::irq_fiq_enable();
  }
  Kmon_irqs_off(Kmon_irqs_off const &) = delete;
  Kmon_irqs_off &operator=(Kmon_irqs_off const &) = delete;

private:
  enum : Mword { Irq_mask = 0x80 };
  Mword _psr;
};
