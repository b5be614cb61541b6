#pragma once
// The CPU lock: interrupts disabled on the current CPU. Code that must not be
// interrupted holds it; byte spin locks are only taken while it is held.

#include "types/types.h"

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
