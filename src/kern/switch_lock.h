#pragma once
// The sleeping lock of kernel objects and of the mapping database's frames.
// A context that finds the lock taken does not spin and does not queue: it
// helps, lending its CPU to the owner until the owner lets go. The lock word
// holds the owner (contexts are 4-KB aligned) and, in bit 0, the invalid mark
// of an object that is going away.

#include "types/types.h"

class Context;
class Switch_lock;

// What the lock needs of the scheduler: the running context, the
// bookkeeping of the locks a context holds, and the helping switch.
class Switch_lock_sched
{
public:
  // The context running on this CPU.
  virtual Context *current() = 0;
  // c is about to take a lock; when it holds none yet, it claims the right to
  // run under a lock, so that no helper can start executing it meanwhile.
  virtual void begin_acquire(Context *c) = 0;
  // c holds locks already: a further one needs no claim, and no undoing
  // of one when its compare-and-swap fails.
  virtual bool holds_locks(Context *c) = 0;
  // The attempt begun by begin_acquire lost the race; undoes its claim.
  virtual void abort_acquire(Context *c) = 0;
  // c now holds one lock more.
  virtual void end_acquire(Context *c) = 0;
  // c released one lock: when that was its last, it gives a donor's CPU back
  // and returns home.
  virtual void released(Context *c) = 0;
  // One helping step: runs owner, which holds lock, on the current CPU and
  // time; returns when the owner gave the CPU back or helping was impossible
  // (after an interrupt window).
  virtual void help(Switch_lock *lock, Context *owner) = 0;

protected:
  ~Switch_lock_sched() = default;
};

// Zero at load: boot code runs its critical sections without the locks until
// the boot CPU's kernel thread sets it; shutdown clears it again.
extern Unsigned8 switch_locks_enabled;

class Switch_lock final
{
public:
  enum Status
  {
    Not_locked,  // held by the caller already, or locks are off: do not unlock
    Locked,      // acquired now: the caller must unlock
    Invalid,     // the object is going away: do not unlock
  };

  // Takes the lock for the current context, helping the owner while it is taken.
  Status lock();
  // The same for a caller that holds the CPU lock.
  Status lock_cpu_locked();

  enum Try_status
  {
    Try_locked,   // acquired now: the caller must unlock
    Try_held,     // the current context holds it already: do not unlock
    Try_busy,     // another context holds it
    Try_invalid,  // the object is going away
  };

  // Takes the lock for the current context only if it is free now; never helps.
  // With locks off the result is Try_held, so the caller does not unlock.
  Try_status try_lock();

  // Releases a lock that lock() returned Locked for.
  void unlock();
  // The same for a caller that holds the CPU lock.
  void unlock_cpu_locked();

  // Marks the lock invalid for good; its holder can still release it.
  void invalidate();

  // After invalidate(): waits, helping, until no context holds the lock.
  void wait_free();

  // True until the lock is invalidated.
  bool valid() const { return !(word() & Invalid_bit); }

  // The holder, or null when free.
  Context *owner() const { return owner_of(word()); }

  // Installs the scheduler's side of helping.
  static void set_sched(Switch_lock_sched *s) { _sched = s; }

private:
  enum : Mword
  {
    Invalid_bit = 0x1,  // the lock was invalidated
  };

  Try_status try_acquire(Context *c, Mword w);
  bool take_free(Context *c);
  Status acquire(Context *c);
  Status take();
  void release();
  static Context *current();
  Mword word() const { return __atomic_load_n(&_word, __ATOMIC_ACQUIRE); }
  static Context *owner_of(Mword w) { return reinterpret_cast<Context *>(w & ~Mword(Invalid_bit)); }

  Mword _word = 0;
  static Switch_lock_sched *_sched;
};

// Holds a Switch_lock for a scope: releases it at the end only when this
// guard acquired it (not when the context held it already, when locks are
// off or when the lock was invalid).
class Switch_lock_guard final
{
public:
  explicit Switch_lock_guard(Switch_lock &l) : _lock(&l), _status(l.lock()) {}
  ~Switch_lock_guard()
  {
    if (_status == Switch_lock::Locked)
      _lock->unlock();
  }
  Switch_lock_guard(Switch_lock_guard const &) = delete;
  Switch_lock_guard &operator=(Switch_lock_guard const &) = delete;

  Switch_lock::Status status() const { return _status; }

private:
  Switch_lock *_lock;
  Switch_lock::Status _status;
};
