/*
 * Keeps the CPU lock as one global flag and lets clear() run a one-shot interrupt hook with the
 * flag set.
 */
#include "fake_cpu_lock.h"

#include "kern/cpu_lock.h"

bool fake_cpu_lock_masked = true;
void (*fake_irq_on_clear)();
Cpu_lock cpu_lock;

bool Cpu_lock::test() const { return fake_cpu_lock_masked; }
void Cpu_lock::lock() { fake_cpu_lock_masked = true; }
void Cpu_lock::clear()
{
  fake_cpu_lock_masked = false;
  if (void (*irq)() = fake_irq_on_clear)
    {
      // Emptied before the call, so a clear() inside the handler does not run it again.
      fake_irq_on_clear = nullptr;
      fake_cpu_lock_masked = true;
      irq();
      fake_cpu_lock_masked = false;
    }
}

Cpu_lock::Status Cpu_lock::test_and_set()
{
  Status old = fake_cpu_lock_masked;
  fake_cpu_lock_masked = true;
  return old;
}

void Cpu_lock::set(Status s) { fake_cpu_lock_masked = s; }
