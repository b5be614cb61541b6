// clone, futex and the end of a thread over the runtime's thread layer.
// A new thread gets a record, a UTCB from the task's free list, a kernel
// thread and semaphore from the factory and its signal handler at the
// loader; it starts where the C library's clone wants it, on its own stack
// with its own thread pointer. An ending thread leaves its stack (which its
// joiner frees) for the record's own before it clears its tid; the next
// clone destroys its kernel thread and frees its UTCB, and the record's
// next thread takes over its semaphore.

#include "dispatch.h"
#include "futex_queue.h"
#include "linux_abi.h"
#include "thread_records.h"
#include <q7/signal_proto.h>

using namespace Linux_abi;
using namespace Libc_threads;

struct q7_libc_threads const *q7_libc_thread_layer;
// The C library's waits spin before they sleep only when this is set.
extern "C" __attribute__((visibility("hidden"))) volatile int q7_libc_may_spin;
volatile int q7_libc_may_spin;

namespace {

enum : unsigned long
{
  Clone_vm = 0x100,
  Clone_thread = 0x10000,
  Clone_settls = 0x80000,
  Clone_parent_settid = 0x100000,
  Clone_child_cleartid = 0x200000,
};

enum : long
{
  Futex_wait = 0,
  Futex_wake = 1,
  Futex_requeue = 3,
  Futex_cmp_requeue = 4,
  Futex_private = 128,
  Futex_clock_realtime = 256,
};

constexpr long Ns_per_s = 1000000000;

class Table_locked
{
public:
  explicit Table_locked(q7_libc_threads const &layer) { table_lock().acquire(layer, holder_word(layer)); }
  ~Table_locked() { table_lock().release(); }
};

// The first thread waits on a semaphore too once there are others. On
// one CPU a waiter's spin only keeps the holder from running.
bool first_clone(q7_libc_threads const &layer)
{
  Record &m = main_record();
  if (m.kernel.semaphore)
    return true;
  q7_libc_may_spin = layer.online_cpus && layer.online_cpus() > 1;
  m.kernel.thread = layer.main_thread;
  return layer.make_semaphore(&m.kernel.semaphore) == 0;
}

void give_back(q7_libc_threads const &layer, Record &r, bool made)
{
  if (made)
    layer.release(&r.kernel);
  if (r.kernel.utcb)
    give_utcb(r.kernel.utcb);
  r.state = Free;
}

long new_thread(q7_libc_threads const &layer, unsigned long flags, long stack, long parent_tid,
                long tls, long child_tid, long start)
{
  Table_locked l(layer);
  reap(layer);
  if (!first_clone(layer))
    return -Eagain;
  Record *r = take_record();
  if (!r)
    return -Eagain;
  r->kernel.utcb = take_utcb(layer);
  if (!r->kernel.utcb || layer.create(&r->kernel, r) < 0) {
    give_back(layer, *r, false);
    return -Eagain;
  }
  if (flags & Clone_child_cleartid)
    r->clear_tid = reinterpret_cast<int *>(child_tid);
  if (flags & Clone_parent_settid)
    *reinterpret_cast<int *>(parent_tid) = int(r->tid);
  unsigned long const tp = (flags & Clone_settls) ? static_cast<unsigned long>(tls) : 0;
  if (layer.start(&r->kernel, tp, static_cast<unsigned long>(start),
                  static_cast<unsigned long>(stack)) < 0) {
    give_back(layer, *r, true);
    return -Eagain;
  }
  return r->tid;
}

// The thread's last steps, on the record's stack: its tid cleared and its
// joiner woken, its handler gone from the loader, then it waits for the
// next clone to destroy it. The first thread's kernel thread is the
// loader's: it only waits.
void end_thread(void *record)
{
  q7_libc_threads const &layer = *q7_libc_thread_layer;
  Record &me = *static_cast<Record *>(record);
  if (int *tid = me.clear_tid) {
    __atomic_store_n(tid, 0, __ATOMIC_RELEASE);
    futex_wake(layer, tid, 1);
  }
  if (&me != &main_record()) {
    unsigned long const words[1] = { Q7::Signals::Op_remove_thread };
    q7_libc_signal_call(words, 1, 1, nullptr, 0);
    __atomic_store_n(&me.state, int(Exited), __ATOMIC_RELEASE);
  }
  for (;;)
    layer.down(me.kernel.semaphore, 0);
}

// A relative futex timeout in microseconds, rounded up; 0 for none, -1
// for a bad one.
long long timeout_us(long long sec, long nsec)
{
  if (sec < 0 || nsec < 0 || nsec >= Ns_per_s)
    return -1;
  return sec * 1000000 + (nsec + 999) / 1000;
}

}

long Libc_dispatch::clone(long flags, long stack, long parent_tid, long tls, long child_tid,
                          long start)
{
  q7_libc_threads const *layer = q7_libc_thread_layer;
  unsigned long const f = static_cast<unsigned long>(flags);
  if (!layer)
    return -Eagain;
  if (!(f & Clone_vm) || !(f & Clone_thread))
    return -Enosys;
  return new_thread(*layer, f, stack, parent_tid, tls, child_tid, start);
}

void Libc_dispatch::exit_thread(long status)
{
  q7_libc_threads const *layer = q7_libc_thread_layer;
  if (!layer || !threads_made())
    q7_libc_exit(static_cast<int>(status));
  Record &me = self(*layer);
  layer->run_on(me.exit_stack + Exit_stack_words, end_thread, &me);
  __builtin_unreachable();
}

long Libc_dispatch::current_tid()
{
  q7_libc_threads const *layer = q7_libc_thread_layer;
  return layer ? self(*layer).tid : Main_thread_id;
}

long Libc_dispatch::set_tid_address(long address)
{
  q7_libc_threads const *layer = q7_libc_thread_layer;
  Record &me = layer ? self(*layer) : main_record();
  me.clear_tid = reinterpret_cast<int *>(address);
  return me.tid;
}

long Libc_dispatch::futex(long address, long op, long value, long timeout, long address2,
                          long value3, bool time64)
{
  auto const *word = reinterpret_cast<int const volatile *>(address);
  q7_libc_threads const *layer = q7_libc_thread_layer;
  switch (op & ~(Futex_private | Futex_clock_realtime)) {
  case Futex_wait: {
    if (*word != int(value))
      return -Eagain;
    long long us = 0;
    if (timeout) {
      if (time64) {
        auto const *t = reinterpret_cast<Timespec64 const *>(timeout);
        us = timeout_us(t->sec, t->nsec);
      } else {
        auto const *t = reinterpret_cast<Timespec32 const *>(timeout);
        us = timeout_us(t->sec, t->nsec);
      }
      if (us < 0)
        return -Einval;
      if (us == 0)
        return -Etimedout;
    }
    // With one thread nobody could wake the wait.
    if (!layer || !threads_made())
      return us ? -Etimedout : -Eagain;
    return futex_wait(*layer, word, int(value), static_cast<unsigned long long>(us));
  }
  case Futex_wake:
    return layer ? futex_wake(*layer, word, value) : 0;
  case Futex_cmp_requeue:
    if (*word != int(value3))
      return -Eagain;
    [[fallthrough]];
  case Futex_requeue:
    return layer ? futex_requeue(*layer, word, value, timeout,
                                 reinterpret_cast<int const volatile *>(address2))
                 : 0;
  default: return -Enosys;
  }
}
