// The records of the program's threads and the task's free UTCBs. Clone
// and exit change them under the table's lock; a thread finds its own
// record through its UTCB without it.

#include "thread_records.h"

#include <q7/utcb.h>

namespace Libc_threads {

namespace {

enum : unsigned long
{
  Fpage_base_mask = 0xfffff000,
  Fpage_order_shift = 6,
  Fpage_order_mask = 0x3f,
  Holder_bit = 1,
};

// The first thread's record has its tid from the start; the others stay
// zero (and out of the program's data) until clone takes them.
Record first = { {}, 1, nullptr, Running, nullptr, nullptr, {} };
Record others[Max_threads - 1];
Lock table;
bool made;
// Freed UTCBs, linked through their last word.
unsigned long free_utcbs;

q7_utcb *utcb_at(unsigned long address)
{
  return reinterpret_cast<q7_utcb *>(address);
}

}

void Lock::acquire(q7_libc_threads const &layer, unsigned long self)
{
  for (;;) {
    unsigned long holder = 0;
    if (__atomic_compare_exchange_n(&_holder, &holder, self, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED))
      return;
    layer.switch_to(holder & ~Holder_bit);
  }
}

unsigned long holder_word(q7_libc_threads const &layer)
{
  unsigned long const thread = self(layer).kernel.thread;
  return (thread ? thread : layer.main_thread) | Holder_bit;
}

Record &self(q7_libc_threads const &layer)
{
  auto *r = static_cast<Record *>(*layer.record_word());
  return r ? *r : first;
}

Record &main_record()
{
  return first;
}

bool threads_made()
{
  return __atomic_load_n(&made, __ATOMIC_ACQUIRE);
}

Lock &table_lock()
{
  return table;
}

Record *take_record()
{
  for (unsigned i = 0; i < Max_threads - 1; ++i) {
    Record &r = others[i];
    if (r.state != Free)
      continue;
    // The semaphore stays from the record's thread before; the exit
    // stack needs no clearing.
    r.kernel.thread = r.kernel.utcb = 0;
    r.tid = long(i) + 2;
    r.clear_tid = nullptr;
    r.futex = nullptr;
    r.next_waiter = nullptr;
    r.state = Running;
    __atomic_store_n(&made, true, __ATOMIC_RELEASE);
    return &r;
  }
  return nullptr;
}

void reap(q7_libc_threads const &layer)
{
  for (Record &r : others) {
    if (__atomic_load_n(&r.state, __ATOMIC_ACQUIRE) != Exited)
      continue;
    layer.release(&r.kernel);
    r.kernel.thread = 0;
    give_utcb(r.kernel.utcb);
    r.state = Free;
  }
}

unsigned long take_utcb(q7_libc_threads const &layer)
{
  if (unsigned long const u = free_utcbs) {
    free_utcbs = utcb_at(u)->handle_spare;
    utcb_at(u)->handle_spare = 0;
    return u;
  }
  unsigned long const area = layer.utcb_words[0];
  unsigned long const end = (area & Fpage_base_mask)
                            + (1ul << ((area >> Fpage_order_shift) & Fpage_order_mask));
  unsigned long const next = layer.utcb_words[1];
  if (next < (area & Fpage_base_mask) || next >= end || end - next < Utcb_size)
    return 0;
  layer.utcb_words[1] = next + Utcb_size;
  return next;
}

void give_utcb(unsigned long utcb)
{
  q7_utcb *u = utcb_at(utcb);
  u->thread_record = 0;
  u->handle_lock = 0;
  u->handle_spare = free_utcbs;
  free_utcbs = utcb;
}

Record *by_tid(long tid)
{
  if (tid < 1 || tid > long(Max_threads))
    return nullptr;
  Record &r = tid == 1 ? first : others[tid - 2];
  return __atomic_load_n(&r.state, __ATOMIC_ACQUIRE) == Running ? &r : nullptr;
}

}
