#pragma once
// The objects an operation deleted: their deletion was started while the
// operation held its locks; once it has let go of them, process() destroys
// the objects, waits for a grace period and frees what nobody references.

#include "types/types.h"

class Kobject;

// What process() needs of the threads: the current context sleeps until
// every read-side section that is running now has ended.
class Rcu_waiter
{
public:
  virtual void rcu_wait() = 0;

protected:
  ~Rcu_waiter() = default;
};

class Reap_list final
{
public:
  Reap_list() = default;
  Reap_list(Reap_list const &) = delete;
  Reap_list &operator=(Reap_list const &) = delete;

  // Appends o (through its reap_next).
  void append(Kobject *o);

  // Destroys every object on the list, also those appended meanwhile, waits
  // a grace period, then deletes each object whose last reference is gone.
  // The list is empty afterwards.
  void process();

  bool empty() const { return !_head; }

  // Installs the grace-period wait.
  static void set_rcu_waiter(Rcu_waiter *w) { _waiter = w; }
  // Waits a grace period as process() does, with the CPU lock held.
  static void wait_grace_period() { _waiter->rcu_wait(); }

private:
  Kobject *_head = nullptr;
  Kobject **_tail = &_head;

  static Rcu_waiter *_waiter;
};
