#include "kern/reap_list.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/kobject.h"

Rcu_waiter *Reap_list::_waiter;

void Reap_list::append(Kobject *o)
{
  *_tail = o;
  _tail = &o->reap_next;
  o->reap_next = nullptr;
}

void Reap_list::process()
{
  if (empty())
    return;

  Cpu_lock::Status const irqs = cpu_lock.test_and_set();
  cpu_lock.clear();

  // Destroy steps may append further objects; the walk reaches them too.
  for (Kobject *o = _head; o; o = o->reap_next)
    o->destroy(this);

  // Every read-side section that could still see the objects ends first.
  assert(_waiter);
  cpu_lock.lock();
  _waiter->rcu_wait();
  cpu_lock.clear();

  for (Kobject *o = _head; o;)
    {
      Kobject *const next = o->reap_next;
      if (o->put())
        delete o;
      o = next;
    }

  _head = nullptr;
  _tail = &_head;
  cpu_lock.set(irqs);
}
