#include "kern/switch_lock.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/panic.h"
#ifndef Q7_HOST_TEST
#include "kern/switch_lock_help.h"
#endif

Unsigned8 switch_locks_enabled;
Switch_lock_sched *Switch_lock::_sched;

namespace {

#ifdef Q7_HOST_TEST
// Host tests put scheduler sides of their own behind the interface.
Switch_lock_sched *side(Switch_lock_sched *s) { return s; }
#else
// The kernel has the one side, whose calls are direct and mostly inline.
Context_lock_helping *side(Switch_lock_sched *s) { return static_cast<Context_lock_helping *>(s); }
#endif

}

Context *Switch_lock::current() { return side(_sched)->current(); }

// One attempt to take the lock for c, which found w in the lock word; the
// CPU lock is held. Inline: the free lock's path of lock() is this.
[[gnu::always_inline]] inline Switch_lock::Try_status Switch_lock::try_acquire(Context *c, Mword w)
{
  if (w & Invalid_bit)
    return Try_invalid;
  if (owner_of(w) == c)
    return Try_held;
  if (w)
    return Try_busy;

  side(_sched)->begin_acquire(c);
  Mword expected = 0;
  if (!__atomic_compare_exchange_n(&_word, &expected, reinterpret_cast<Mword>(c), false,
                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    {
      side(_sched)->abort_acquire(c);
      return (expected & Invalid_bit) ? Try_invalid : Try_busy;
    }

  side(_sched)->end_acquire(c);
  return Try_locked;
}

// Takes the lock for the current context if it is free now.
Switch_lock::Try_status Switch_lock::try_lock()
{
  if (!switch_locks_enabled)
    return Try_held;

  Cpu_lock_guard guard;
  return try_acquire(current(), word());
}

// The compare-and-swap of a free lock word to c.
[[gnu::always_inline]] inline bool Switch_lock::take_free(Context *c)
{
  Mword expected = 0;
  return __atomic_compare_exchange_n(&_word, &expected, reinterpret_cast<Mword>(c), false,
                                     __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

// The general way of lock(), the CPU lock held.
[[gnu::always_inline]] inline Switch_lock::Status Switch_lock::acquire(Context *c)
{
  for (;;)
    {
      Mword const w = word();
      switch (try_acquire(c, w))
        {
        case Try_locked:
          return Locked;
        case Try_held:
          return Not_locked;
        case Try_invalid:
          return Invalid;
        case Try_busy:
          if (owner_of(w))
            side(_sched)->help(this, owner_of(w));
          break;
        }
    }
}

// Takes the lock for the current context; while another context holds it,
// lends that context the CPU until it lets go. A context that holds locks
// already, as every lookup in the mapping database below its first lock,
// tries the swap of a free word first: it claims nothing that a lost swap
// would have to undo, and what the swap finds instead (the lock held, by
// itself or another, or invalid) is the loop's to tell apart.
// The CPU lock is held.
[[gnu::always_inline]] inline Switch_lock::Status Switch_lock::take()
{
  Context *const c = current();
  if (side(_sched)->holds_locks(c) && take_free(c))
    {
      side(_sched)->end_acquire(c);
      return Locked;
    }
  return acquire(c);
}

Switch_lock::Status Switch_lock::lock()
{
  if (!switch_locks_enabled)
    return Not_locked;

  Cpu_lock_guard guard;
  return take();
}

// A map item takes its target's existence lock so, in the message
// transfer, which runs under the CPU lock.
Switch_lock::Status Switch_lock::lock_cpu_locked()
{
  if (!switch_locks_enabled)
    return Not_locked;
  return take();
}

// Releases the lock; the owner is the running context, the CPU lock is
// held.
[[gnu::always_inline]] inline void Switch_lock::release()
{
  // Relaxed: the owner is the running context, which wrote it.
  struct { Context *owner; } const c { owner_of(__atomic_load_n(&_word, __ATOMIC_RELAXED)) };
  assert(current() == c.owner);
  __atomic_fetch_and(&_word, Mword(Invalid_bit), __ATOMIC_RELEASE);
  side(_sched)->released(c.owner);
}

void Switch_lock::unlock()
{
  Cpu_lock_guard guard;
  release();
}

void Switch_lock::unlock_cpu_locked()
{
  release();
}

// Marks the lock invalid; waiters fail from now on instead of acquiring it.
void Switch_lock::invalidate()
{
  Cpu_lock_guard guard;
  __atomic_fetch_or(&_word, Mword(Invalid_bit), __ATOMIC_SEQ_CST);
}

// Helps every holder of an invalidated lock until the lock is free.
void Switch_lock::wait_free()
{
  Cpu_lock_guard guard;
  assert(!valid());

  Context *const c = current();
  if (owner() == c)
    panic("Current thread owns Switch_lock and attempts to destroy it");

  while (Context *const o = owner())
    side(_sched)->help(this, o);
}
