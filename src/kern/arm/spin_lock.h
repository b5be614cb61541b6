#pragma once
// Byte spin lock: bit 1 of the word is the held bit. Taken with interrupts
// masked, waiting with wfe; released with a barrier and sev. A leaf lock.

#include "kern/arm/sysreg.h"

class Spin_lock final
{
public:
  // Takes the lock with IRQ and FIQ masked; returns the previous CPSR.
  Mword lock()
  {
    Mword psr = Sysreg::read_cpsr();
    Sysreg::irq_fiq_disable();
    Mword tmp, failed;
    asm volatile("1: ldrex %0, [%2]  \n"
                 "   tst   %0, #2    \n"
                 "   wfene           \n"
                 "   bne   1b        \n"
                 "   orr   %0, %0, #2\n"
                 "   strex %1, %0, [%2]\n"
                 "   cmp   %1, #0    \n"
                 "   bne   1b        \n"
                 : "=&r"(tmp), "=&r"(failed)
                 : "r"(&_word)
                 : "cc", "memory");
    Sysreg::dmb_ish();
    return psr;
  }

  void unlock(Mword psr)
  {
    Sysreg::dmb_ish();
    _word &= ~Mword(2);
    Sysreg::dsb_ish();
    Sysreg::sev();
    if (!(psr & (Sysreg::Psr_i | Sysreg::Psr_f)))
      Sysreg::irq_fiq_enable();
  }

private:
  Mword volatile _word = 0;
};

// Holds a spin lock for a scope.
class Spin_lock_guard final
{
public:
  explicit Spin_lock_guard(Spin_lock &l) : _l(l), _psr(l.lock()) {}
  ~Spin_lock_guard() { _l.unlock(_psr); }
  Spin_lock_guard(Spin_lock_guard const &) = delete;
  Spin_lock_guard &operator=(Spin_lock_guard const &) = delete;

private:
  Spin_lock &_l;
  Mword _psr;
};
