#pragma once
// Byte spin locks: bit 1 of the byte is the held bit. They are leaf locks,
// taken only while the CPU lock is held and never across a context switch.

#include "kern/arm/sysreg.h"
#include "types/types.h"

class Spin_lock_byte final
{
public:
  enum : Unsigned8
  {
    Held = 0x2,
  };

  // Waits (wait-for-event) until the lock is free and takes it.
  void lock()
  {
    while (__atomic_fetch_or(&_v, Held, __ATOMIC_ACQUIRE) & Held)
      while (__atomic_load_n(&_v, __ATOMIC_RELAXED) & Held)
        Sysreg::wfe();
  }

  // Releases the lock and wakes the waiting CPUs.
  void unlock()
  {
    __atomic_fetch_and(&_v, Unsigned8(~Held), __ATOMIC_RELEASE);
    Sysreg::dsb_ish();
    Sysreg::sev();
  }

  // Returns true while some CPU holds the lock.
  bool is_locked() const { return __atomic_load_n(&_v, __ATOMIC_RELAXED) & Held; }

  void init() { _v = 0; }

private:
  Unsigned8 _v = 0;
};

// Holds a byte spin lock for a scope.
class Spin_lock_guard final
{
public:
  explicit Spin_lock_guard(Spin_lock_byte &l) : _lock(l) { _lock.lock(); }
  ~Spin_lock_guard() { _lock.unlock(); }
  Spin_lock_guard(Spin_lock_guard const &) = delete;
  Spin_lock_guard &operator=(Spin_lock_guard const &) = delete;

private:
  Spin_lock_byte &_lock;
};
