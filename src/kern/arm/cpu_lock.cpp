// The CPU lock on ARM: the I bit of the CPSR. FIQs are not used by the kernel
// and stay masked together with IRQs.

#include "kern/cpu_lock.h"

Cpu_lock cpu_lock;

namespace {

enum : Mword
{
  Psr_irq_masked = 1u << 7,  // CPSR.I
};

// Returns the current program status register.
inline Mword read_cpsr()
{
  Mword v;
  asm volatile("mrs %0, cpsr" : "=r"(v));
  return v;
}

}

bool Cpu_lock::test() const
{
  return read_cpsr() & Psr_irq_masked;
}

void Cpu_lock::lock()
{
  asm volatile("cpsid if" ::: "memory");
}

void Cpu_lock::clear()
{
  asm volatile("cpsie if" ::: "memory");
}

Cpu_lock::Status Cpu_lock::test_and_set()
{
  Status old = read_cpsr() & Psr_irq_masked;
  lock();
  return old;
}

// Both ways: an interrupt window (Cpu_unlock_guard) ends with the lock
// held again when it was held before.
void Cpu_lock::set(Status s)
{
  if (s)
    lock();
  else
    clear();
}
