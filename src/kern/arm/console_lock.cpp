/*
 * Serialises console output between CPUs with a spin lock that its owner may take again. Acquire
 * masks interrupts and returns flags that the matching release needs, to tell a nested hold from
 * the outer one and to restore the interrupt state.
 */
#include "kern/console_lock.h"

#include "kern/arm/sysreg.h"

namespace {

enum : Mword
{
  // No CPU's affinity can equal this, since the mask below clears the top byte.
  Lock_free = 0xffffffff,
  Affinity_mask = 0x00ffffff,
};

}

// Free in the image; holds the owner's MPIDR affinity while taken, so the
// lock works before the kernel has numbered its CPUs.
extern "C" { Mword volatile console_lock = Lock_free; }

static Mword my_affinity() { return Sysreg::read_mpidr() & Affinity_mask; }

extern "C" Mword console_lock_acquire()
{
  Mword flags = (Sysreg::read_cpsr() & (Sysreg::Psr_i | Sysreg::Psr_f))
                ? Mword(Console_lock_irqs_were_masked) : 0;
  Sysreg::irq_fiq_disable();

  Mword me = my_affinity();
  // A plain read is enough: only this CPU stores its own affinity, and its interrupts are masked.
  if (console_lock == me)
    return flags | Console_lock_nested;

  for (;;)
    {
      while (console_lock != Lock_free)
        Sysreg::yield();

      Mword old, failed;
      asm volatile("ldrex %0, [%2]" : "=r"(old) : "r"(me), "r"(&console_lock) : "memory");
      if (old != Lock_free)
        continue;
      asm volatile("strex %0, %1, [%2]" : "=&r"(failed) : "r"(me), "r"(&console_lock) : "memory");
      // A failed strex means the exclusive reservation was lost, so the lock must be read afresh.
      if (!failed)
        break;
    }
  Sysreg::dmb_ish();
  return flags;
}

extern "C" void console_lock_release(Mword flags)
{
  if (!(flags & Console_lock_nested))
    {
      Sysreg::dmb_ish();
      console_lock = Lock_free;
    }
  if (!(flags & Console_lock_irqs_were_masked))
    Sysreg::irq_fiq_enable();
  Sysreg::dsb_ish();
}

extern "C" void console_lock_force_release()
{
  if (console_lock == my_affinity())
    console_lock = Lock_free;
}
