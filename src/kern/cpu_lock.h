#pragma once
// The CPU lock: interrupts disabled on the current CPU. Code that must not be
// interrupted holds it; byte spin locks are only taken while it is held.

#include "types/types.h"

enum : Mword { Cpu_lock_irq_masked = 1u << 7 };  // CPSR.I

class Cpu_lock final
{
public:
  typedef Mword Status;

  // Returns true when interrupts are disabled on this CPU.
  bool test() const;
  // Disables interrupts on this CPU.
  void lock();
  // Enables interrupts on this CPU.
  void clear();
  // Disables interrupts and returns the previous state for set().
  Status test_and_set();
  // Restores the state test_and_set() returned.
  void set(Status s);
};

extern Cpu_lock cpu_lock;

#ifndef Q7_HOST_TEST
// The kernel's CPU lock is the CPSR's I bit (FIQs are not used and stay
// masked with it). Inline: every lock and every IPC step takes it, and a
// call costs as much as the instruction it makes. Host tests link a fake.
inline bool Cpu_lock::test() const
{
  Mword psr;
  asm volatile("mrs %0, cpsr" : "=r"(psr));
  return psr & Cpu_lock_irq_masked;
}

inline void Cpu_lock::lock() { asm volatile("cpsid if" ::: "memory"); }

inline void Cpu_lock::clear() { asm volatile("cpsie if" ::: "memory"); }

inline Cpu_lock::Status Cpu_lock::test_and_set()
{
  Status const old = test();
  lock();
  return old;
}

// Both ways: an interrupt window (Cpu_unlock_guard) ends with the lock
// held again when it was held before.
inline void Cpu_lock::set(Status s)
{
  if (s)
    lock();
  else
    clear();
}
#endif

// Holds the CPU lock for a scope and restores the previous state at its end.
class Cpu_lock_guard final
{
public:
  Cpu_lock_guard() : _old(cpu_lock.test_and_set()) {}
  ~Cpu_lock_guard() { cpu_lock.set(_old); }
  Cpu_lock_guard(Cpu_lock_guard const &) = delete;
  Cpu_lock_guard &operator=(Cpu_lock_guard const &) = delete;

private:
  Cpu_lock::Status _old;
};

// Opens an interrupt window for a scope (long kernel operations run with
// interrupts enabled) and restores the previous state at its end.
class Cpu_unlock_guard final
{
public:
  Cpu_unlock_guard() : _old(cpu_lock.test_and_set()) { cpu_lock.clear(); }
  ~Cpu_unlock_guard() { cpu_lock.set(_old); }
  Cpu_unlock_guard(Cpu_unlock_guard const &) = delete;
  Cpu_unlock_guard &operator=(Cpu_unlock_guard const &) = delete;

private:
  Cpu_lock::Status _old;
};
