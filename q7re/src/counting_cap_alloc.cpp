// The counting capability allocator.

#include "q7/re/util/counting_cap_alloc.h"

#include "q7/panic.h"

namespace Vorq::Util {

namespace {

Dbg const cap_alloc_dbg = { 0xff, "Cap_alloc", nullptr };

char const free_of_free_slot[] =
  "include/q7/re/util/counting_cap_alloc:328: Assertion \"!_items[c].is_free()\" failed.\n";
char const release_of_free_slot[] =
  "include/q7/re/util/counting_cap_alloc:366: Assertion \"!_items[c].is_free()\" failed.\n";

unsigned char load(unsigned char const *b)
{
  return __atomic_load_n(b, __ATOMIC_RELAXED);
}

// Changes *b from *expected to desired; on interference *expected is the
// fresh value.
bool cas(unsigned char *b, unsigned char *expected, unsigned char desired)
{
  return __atomic_compare_exchange_n(b, expected, desired, false, __ATOMIC_RELAXED,
                                     __ATOMIC_RELAXED);
}

void full_barrier()
{
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}

}

// The bias takes the old first free slot before the body moves that value up by Size, so the range
// is reserved for this allocator and later users of the value start behind it.
Counting_cap_alloc::Counting_cap_alloc(unsigned char *counters, long *first_free_slot)
: _counters(counters), _hint(0), _bias(int(*first_free_slot)), _size(Size), _dbg(&cap_alloc_dbg)
{
  *first_free_slot += Size;
  for (int i = 0; i < _size; ++i)
    _counters[i] = Free;
}

Q7::Cap Counting_cap_alloc::handle(int i) const
{
  return Q7::Cap(q7_umword_t(i + _bias) << Q7_CAP_SEL_INDEX_SHIFT);
}

int Counting_cap_alloc::index_of(Q7::Cap c) const
{
  int i = int(c.cap() >> Q7_CAP_SEL_INDEX_SHIFT) - _bias;
  // -1 marks a capability outside this allocator's range; take, free and release then leave it
  // alone.
  return i >= 0 && i < _size ? i : -1;
}

bool Counting_cap_alloc::claim(int i)
{
  unsigned char expected = Free;
  // Only one thread can change the byte from Free, so a failed exchange means the slot is taken
  // and the search goes on.
  if (!cas(&_counters[i], &expected, Allocated))
    return false;
  full_barrier();
  __atomic_store_n(&_hint, i + 1, __ATOMIC_RELAXED);
  return true;
}

Q7::Cap Counting_cap_alloc::alloc()
{
  // The hint changes without a lock: a stale one only moves where the
  // search starts, the byte exchange keeps two threads off the same slot.
  int hint = __atomic_load_n(&_hint, __ATOMIC_RELAXED);
  for (int i = hint; i < _size; ++i)
    if (claim(i))
      return handle(i);
  // Slots below the hint may have been freed since. If the hint equals _size, the first loop does
  // nothing and this one searches the whole range.
  for (int i = 0; i < hint; ++i)
    if (claim(i))
      return handle(i);
  return Q7::Cap();
}

void Counting_cap_alloc::take(Q7::Cap c)
{
  int i = index_of(c);
  if (i < 0)
    return;
  unsigned char v = load(&_counters[i]);
  // A saturated counter has lost the true number of holders, so it is never changed again here or
  // in release.
  do
    if (v == Saturated)
      return;
  while (!cas(&_counters[i], &v, v + 1));
  // A successful exchange leaves the old value in v, so just the thread that made the last step
  // prints the warning.
  if (v + 1 == Saturated && (0xff & Dbg::level))
    _dbg->printf("Warning: Reference counter of cap 0x%lx now saturated!\n",
                 (unsigned long)(c.cap() >> Q7_CAP_SEL_INDEX_SHIFT));
}

void Counting_cap_alloc::lower_hint(int i)
{
  // Another thread may move the hint between the load and the store; alloc still finds the slot,
  // as its two loops cover the full range from any hint.
  if (i < __atomic_load_n(&_hint, __ATOMIC_RELAXED))
    __atomic_store_n(&_hint, i, __ATOMIC_RELAXED);
}

// The capability is gone from the task before the slot can be claimed again.
void Counting_cap_alloc::mark_free(int i)
{
  lower_hint(i);
  full_barrier();
  __atomic_store_n(&_counters[i], Free, __ATOMIC_RELAXED);
}

// Frees the slot whatever its count, without regard to other holders; release is the counted way.
void Counting_cap_alloc::free(Q7::Cap c, Q7::Cap task, q7_umword_t unmap_flags)
{
  int i = index_of(c);
  if (i < 0)
    return;
  if (load(&_counters[i]) == Free)
    vorq_panic(free_of_free_slot);
  if (task.is_valid())
    Q7::task_unmap(task, unmap_flags, q7_obj_fpage(c.cap(), Q7_FPAGE_RWX), q7_current_utcb());
  mark_free(i);
}

bool Counting_cap_alloc::release(Q7::Cap c, Q7::Cap task, q7_umword_t unmap_flags)
{
  int i = index_of(c);
  if (i < 0)
    return false;
  unsigned char v = load(&_counters[i]);
  if (v == Free)
    vorq_panic(release_of_free_slot);
  do
    if (v == Saturated)
      return false;
  while (!cas(&_counters[i], &v, v - 1));
  // Only the caller whose decrement reaches Last_holder goes on to unmap and free. False therefore
  // also covers a slot that others still hold.
  if (v - 1 != Last_holder)
    return false;
  if (!(task == Q7::Cap()))
    Q7::task_unmap(task, unmap_flags, q7_obj_fpage(c.cap(), Q7_FPAGE_RWX), q7_current_utcb());
  mark_free(i);
  return true;
}

}
