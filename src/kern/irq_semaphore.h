#pragma once
// The semaphore: an interrupt object that counts its interrupts and
// software triggers. Each one wakes the highest-priority waiter (the
// earliest within a priority) or raises the count; Down takes a count or
// waits for one under its receive timeout.

#include "kern/irq_object.h"
#include "kern/prio_list.h"
#include "kern/spin_lock.h"

class Thread;

class Irq_semaphore final : public Irq_object
{
public:
  enum : Signed32 { Max_count = 0x7fffffff };

  explicit Irq_semaphore(Ram_quota *quota);
  static void operator delete(void *p);

  Kobject_dynamic_type dynamic_type() override { return { &type_desc, this }; }
  void switch_mode(bool is_edge) override;
  void invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb) override;
  // The request of thread t with the capability's rights and the system
  // call's timeout pair; the reply tag.
  Mword kinvoke(Thread *t, Unsigned8 rights, Mword tag, Mword const *in, Mword timeouts);
  // Wakes every waiter with "not existent".
  void destroy(Reap_list *reap) override;

  static void hit_edge(Irq_base *irq, void *upstream);
  static void hit_level(Irq_base *irq, void *upstream);

  Signed32 count() const { return __atomic_load_n(&_count, __ATOMIC_RELAXED); }

  static Kobject_type_desc const type_desc;

private:
  Mword down(Thread *t, Mword timeouts);
  // One event: the first waiter taken off (null: the count rose instead).
  // old gets the count before it.
  Thread *take_event(Signed32 *old);
  static void wake(Thread *w);

  Signed32 _count = 0;
  Prio_list _waiters;
  Spin_lock_byte _lock;
};

// The factory's creation function of semaphores (label -20).
Kobject_iface *create_semaphore(Ram_quota *quota, Task *caller, Mword tag, Mword *utcb, Mword *out,
                                int *err, Mword *reply_words);
