#include "kern/timeout.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"

PER_CPU_DATA Cpu_local<Timeout_queue> Timeout_queue::timeout_queue;

// Queues the timeout on the current CPU.
void Timeout::set(Unsigned64 expiry, Cpu_number cpu)
{
  assert(cpu_lock.test());
  assert(cpu == current_cpu());
  assert(!is_set());

  _expiry = expiry;
  Timeout_queue::timeout_queue.cpu(cpu).enqueue(this);
}

// Unlinks the timeout when it is queued.
void Timeout::unlink()
{
  *_pprev = _next;
  if (_next)
    _next->_pprev = _pprev;
  _pprev = nullptr;
  _next = nullptr;
}

// Inserts t before the first timeout of its bucket that is not earlier.
void Timeout_queue::enqueue(Timeout *t)
{
  Timeout **link = &_buckets[bucket_of(t->_expiry)];
  while (*link && (*link)->_expiry < t->_expiry)
    link = &(*link)->_next;

  t->_next = *link;
  t->_pprev = link;
  if (*link)
    (*link)->_pprev = &t->_next;
  *link = t;
}

// Expires the due heads of bucket b; true when one asked to schedule.
bool Timeout_queue::expire_bucket(unsigned b, Unsigned64 now)
{
  bool resched = false;
  while (Timeout *t = _buckets[b])
    {
      if (t->_expiry > now)
        break;
      t->reset();
      t->_flags |= Timeout::Hit;
      resched |= t->expired();
    }
  return resched;
}

// Expires every due timeout of this CPU, visiting the buckets from the one
// of the last run up to the one of now, or all of them after a long gap.
bool Timeout_queue::do_timeouts(Unsigned64 now)
{
  Unsigned64 old = _last_run;
  _last_run = now;

  Unsigned32 o = Unsigned32(old >> Bucket_shift);
  Unsigned32 n = Unsigned32(now >> Bucket_shift);
  bool resched = false;
  if (Signed32(n - o) > Signed32(Buckets - 1))
    {
      for (unsigned b = 0; b < Buckets; ++b)
        resched |= expire_bucket(b, now);
      return resched;
    }

  unsigned last = n & (Buckets - 1);
  for (unsigned b = o & (Buckets - 1);; b = (b + 1) & (Buckets - 1))
    {
      resched |= expire_bucket(b, now);
      if (b == last)
        break;
    }
  return resched;
}

// Only the heads and the excluded timeout's link are read, so another CPU
// may ask while the owner changes its queue: an answer can be stale, but no
// link is followed into a timeout that is going.
bool Timeout_queue::holds_other_than(Timeout const *but) const
{
  for (Timeout *const &bucket : _buckets)
    {
      Timeout const *const head = __atomic_load_n(&bucket, __ATOMIC_RELAXED);
      if (head && (head != but || __atomic_load_n(&but->_next, __ATOMIC_RELAXED)))
        return true;
    }
  return false;
}
