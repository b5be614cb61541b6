// One list of every waiting thread, oldest first: a wake walks it from the
// front, so that waiters on one address wake in the order they queued.
// The waker triggers the semaphore under the lock; a trigger that comes
// before its waiter's wait is counted by the semaphore and not lost.

#include "futex_queue.h"

#include "linux_abi.h"

using namespace Linux_abi;

namespace Libc_threads {

namespace {

Lock queue_lock;
Record *first;
Record *last;

void append(Record &r)
{
  r.next_waiter = nullptr;
  if (last)
    last->next_waiter = &r;
  else
    first = &r;
  last = &r;
}

// Unlinks r from behind before (null: r is first).
void unlink(Record &r, Record *before)
{
  (before ? before->next_waiter : first) = r.next_waiter;
  if (last == &r)
    last = before;
  r.next_waiter = nullptr;
  r.futex = nullptr;
}

bool queued(Record const &r)
{
  return r.futex != nullptr;
}

class Locked
{
public:
  explicit Locked(q7_libc_threads const &layer) { queue_lock.acquire(layer, holder_word(layer)); }
  ~Locked() { queue_lock.release(); }
};

// Wakes up to count waiters on address, then moves up to moved of the
// rest to to (null: none); under the lock.
long wake_and_move(q7_libc_threads const &layer, int const volatile *address, long count,
                   long moved, int const volatile *to)
{
  long woken = 0;
  Record *before = nullptr;
  for (Record *r = first; r;) {
    Record *next = r->next_waiter;
    if (r->futex != address) {
      before = r;
    } else if (woken < count) {
      unlink(*r, before);
      layer.up(r->kernel.semaphore);
      ++woken;
    } else if (to && moved > 0) {
      r->futex = to;
      --moved;
      before = r;
    } else {
      break;
    }
    r = next;
  }
  return woken;
}

}

long futex_wait(q7_libc_threads const &layer, int const volatile *address, int value,
                unsigned long long timeout_us)
{
  Record &me = self(layer);
  if (!me.kernel.semaphore)
    return -Eagain;
  {
    Locked l(layer);
    if (*address != value)
      return -Eagain;
    me.futex = address;
    append(me);
  }
  long const r = layer.down(me.kernel.semaphore, timeout_us);
  if (!r)
    return 0;
  {
    Locked l(layer);
    if (queued(me)) {
      Record *before = nullptr;
      for (Record *w = first; w != &me; w = w->next_waiter)
        before = w;
      unlink(me, before);
      return r;
    }
  }
  // Woken as the wait ended: the trigger is the semaphore's now and would
  // end the next wait at once.
  layer.down(me.kernel.semaphore, 0);
  return 0;
}

long futex_wake(q7_libc_threads const &layer, int const volatile *address, long count)
{
  Locked l(layer);
  return wake_and_move(layer, address, count, 0, nullptr);
}

long futex_requeue(q7_libc_threads const &layer, int const volatile *address, long count,
                   long moved, int const volatile *to)
{
  Locked l(layer);
  return wake_and_move(layer, address, count, moved, to);
}

}
