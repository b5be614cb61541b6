// The trace buffer's reservation and its look-ups. Record numbers are
// compared modulo 2^32, so the ring keeps working after the counter wraps.

#include "kmon/tbuf.h"

Tbuf_ring tbuf_ring;
bool tbuf_filter_active;

namespace {

Tbuf_record *slot(Unsigned32 n) { return &tbuf_ring.records[n & (tbuf_ring.count - 1)]; }

bool hidden(Tbuf_record const *r) { return tbuf_filter_active && (r->type & Tbuf_hidden); }

}

Tbuf_record *tbuf_new_entry()
{
  Unsigned32 c = __atomic_load_n(&tbuf_ring.counter, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(&tbuf_ring.counter, &c, c + 1, true, __ATOMIC_RELAXED,
                                      __ATOMIC_RELAXED))
    ;
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  Tbuf_record *r = slot(c);
  r->number = c + Tbuf_uncommitted;
  r->tsc = tbuf_hooks.time();
  r->pmc1 = static_cast<Unsigned32>(tbuf_hooks.counter0());
  r->pmc2 = static_cast<Unsigned32>(tbuf_hooks.counter1());
  return r;
}

// A clear goes over the whole ring: the bounds are read once (a store to
// the type byte may alias the ring's own fields) and eight records go per
// round, which the ring's size, a power of two of at least 64, always
// allows. The debugger's start types only the last slot (tbuf_init).
void tbuf_clear()
{
  enum { Per_round = 8 };
  Tbuf_record *r = tbuf_ring.records;
  Tbuf_record *const end = r + tbuf_ring.count;
  for (; r != end; r += Per_round)
#pragma GCC unroll 8
    for (unsigned k = 0; k < Per_round; ++k)
      r[k].type = Tbuf_unused;
  __atomic_store_n(&tbuf_ring.counter, 0, __ATOMIC_RELEASE);
}

// Full when the counter has passed the size, or when it wrapped past 2^32:
// then the last slot, empty until the first round ends, holds a record.
Unsigned32 tbuf_valid_count()
{
  Unsigned32 c = __atomic_load_n(&tbuf_ring.counter, __ATOMIC_ACQUIRE);
  if (c >= tbuf_ring.count || tbuf_ring.records[tbuf_ring.count - 1].type != Tbuf_unused)
    return tbuf_ring.count;
  return c;
}

bool tbuf_committed(Unsigned32 number)
{
  return static_cast<Signed32>(tbuf_ring.counter - number) > 0;
}

Tbuf_record *tbuf_entry_at(Unsigned32 i)
{
  if (i >= tbuf_valid_count())
    return nullptr;
  return slot(tbuf_ring.counter - i - 1);
}

Unsigned32 tbuf_index_of(Tbuf_record const *r)
{
  Unsigned32 s = static_cast<Unsigned32>(r - tbuf_ring.records);
  return (tbuf_ring.counter - s - 1) & (tbuf_ring.count - 1);
}

Tbuf_record *tbuf_visible_entry_at(Unsigned32 i)
{
  if (!tbuf_filter_active)
    return tbuf_entry_at(i);
  Unsigned32 valid = tbuf_valid_count();
  for (Unsigned32 k = 0; k < valid; ++k)
    {
      Tbuf_record *r = slot(tbuf_ring.counter - k - 1);
      if (!hidden(r) && i-- == 0)
        return r;
    }
  return nullptr;
}

Unsigned32 tbuf_visible_index_of(Tbuf_record const *r)
{
  Unsigned32 index = tbuf_index_of(r);
  if (!tbuf_filter_active)
    return index;
  Unsigned32 visible = 0;
  for (Unsigned32 k = 0; k <= index; ++k)
    if (!hidden(slot(tbuf_ring.counter - k - 1)))
      ++visible;
  return visible - 1;
}

int tbuf_find_by_number(Unsigned32 n)
{
  if (n == ~0u)
    return -1;
  Unsigned32 valid = tbuf_valid_count();
  int visible = 0;
  for (Unsigned32 k = 0; k < valid; ++k)
    {
      Tbuf_record *r = slot(tbuf_ring.counter - k - 1);
      if (r->number == n)
        return hidden(r) ? -2 : (tbuf_filter_active ? visible : static_cast<int>(k));
      if (!hidden(r))
        ++visible;
    }
  return -1;
}

int tbuf_read_entry(Unsigned32 i, Unsigned32 *number, Unsigned32 *kclock, Unsigned64 *tsc,
                    Unsigned32 *pmc1, Unsigned32 *pmc2, bool *committed)
{
  Tbuf_record const *r = tbuf_visible_entry_at(i);
  if (!r)
    return 0;
  *number = r->number;
  if (kclock)
    *kclock = r->kclock;
  if (tsc)
    *tsc = r->tsc;
  if (pmc1)
    *pmc1 = r->pmc1;
  if (pmc2)
    *pmc2 = r->pmc2;
  if (committed)
    *committed = tbuf_committed(r->number);
  return 1;
}

int tbuf_read_ctx_ip(Unsigned32 i, Unsigned32 *ctx, Unsigned32 *ip)
{
  Tbuf_record const *r = tbuf_visible_entry_at(i);
  if (!r)
    return 0;
  *ctx = r->ctx;
  *ip = r->ip;
  return 1;
}

int tbuf_time_delta(Unsigned32 i, Signed64 *delta)
{
  Tbuf_record const *r = tbuf_visible_entry_at(i);
  if (!r)
    return 0;
  for (Tbuf_record const *o; (o = tbuf_visible_entry_at(++i));)
    if (o->cpu == r->cpu)
      {
        *delta = static_cast<Signed64>(r->tsc - o->tsc);
        return 1;
      }
  return 0;
}

int tbuf_counter_delta(Unsigned32 i, int which, Unsigned32 *delta)
{
  Tbuf_record const *r = tbuf_visible_entry_at(i);
  Tbuf_record const *o = tbuf_visible_entry_at(i + 1);
  if (!r || !o)
    return 0;
  *delta = which == 0 ? r->pmc1 - o->pmc1 : r->pmc2 - o->pmc2;
  return 1;
}
