// Kernel threads for the C library's clone: each from the factory with a
// semaphore of its own, its signal handler made by the loader (which binds
// it to the task with its UTCB), its thread pointer set before it runs at
// the first thread's priority.

#include "thread_layer.h"

#include "q7/cap_alloc.h"
#include "q7/fpage.h"
#include "q7/ipc.h"
#include "q7/ipc_error.h"
#include "q7/kernel_stubs.h"
#include "q7/protocols.h"
#include "q7/re/util/thread_lock.h"
#include "q7/signal_proto.h"
#include "q7/thread_proto.h"
#include "q7/timeout.h"

namespace {

enum : q7_umword_t
{
  Thread_kind = q7_umword_t(Q7_PROTO_THREAD),
  Semaphore_kind = q7_umword_t(-20),
  Semaphore_protocol = q7_umword_t(-20),
  Semaphore_down = 0,
  Irq_protocol = q7_umword_t(-1),
  Op_switch = 2,
  Op_set_tpidruro = 16,
  Sched_info = 0,
  Priority = 2,
  Local_cap_rights = 0x37,
};

enum : long
{
  Eagain = 11,
  Eintr = 4,
  Etimedout = 110,
  Enomem = 12,
};

Vorq::Env *env;

long failure(q7_msgtag_t tag, q7_utcb const *u)
{
  long const r = Q7::result_code(tag, u);
  return r < 0 ? r : 0;
}

// A kernel object of kind from the factory into a fresh slot.
long make_object(q7_umword_t kind, unsigned long *cap)
{
  Q7::Cap const slot = Vorq::cap_alloc->alloc();
  if (!slot.is_valid())
    return -Enomem;
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = kind;
  u->br[0] = 0;
  u->br[1] = slot.cap() | Q7_ITEM_RCV_CAP;
  u->br[2] = 0;
  if (long const e = failure(Q7::call(Q7::Cap(env->factory), q7_msgtag(Q7_PROTO_FACTORY, 1, 0, 0), u).tag, u)) {
    // No object arrived, so the slot goes back without a task to unmap from, and *cap keeps the
    // caller's value.
    Vorq::cap_alloc->free(slot, Q7::Cap(), 0);
    return e;
  }
  *cap = slot.cap();
  return 0;
}

void drop(unsigned long cap)
{
  if (cap)
    Vorq::cap_alloc->free(Q7::Cap(cap), Q7::Cap(Q7_TASK_CAP), Q7_UNMAP_SELF);
}

// The thread of a UTCB: a thread the C library made has its record there,
// which begins with the thread's capabilities.
unsigned long thread_of(q7_utcb const *u)
{
  auto const *t = reinterpret_cast<q7_libc_thread const *>(u->thread_record);
  return t ? t->thread : env->main_thread;
}

// The loader's handler for the new thread: it binds the thread to the task.
long signal_setup(q7_libc_thread const *t)
{
  q7_utcb *u = q7_current_utcb();
  // Two plain words come first, then two map items of two words each: the calling thread's
  // capability and the new thread's.
  u->mr[0] = Q7::Signals::Op_setup_thread;
  u->mr[1] = t->utcb;
  u->mr[2] = Q7_ITEM_MAP;
  u->mr[3] = q7_obj_fpage(thread_of(q7_current_utcb()), 0);
  u->mr[4] = Q7_ITEM_MAP;
  u->mr[5] = q7_obj_fpage(t->thread, 0);
  return failure(Q7::call(Q7::Cap(env->unnamed), q7_msgtag(Q7::Signals::Protocol, 2, 2, 0), u).tag, u);
}

long make_semaphore(unsigned long *semaphore)
{
  return make_object(Semaphore_kind, semaphore);
}

void release(q7_libc_thread const *t)
{
  // The semaphore is kept: take_record leaves it in the record, and create reuses it for the
  // record's next thread.
  drop(t->thread);
}

long create(q7_libc_thread *t, void *record)
{
  if (!Q7::Cap(env->unnamed).is_valid())
    return -Eagain;
  // make_object writes its result only on success, so this zero keeps release from dropping a
  // stale capability when the first call fails.
  t->thread = 0;
  if (make_object(Thread_kind, &t->thread) < 0
      || (!t->semaphore && make_semaphore(&t->semaphore) < 0)) {
    release(t);
    return -Eagain;
  }
  // The UTCB names its record before the thread starts, so self finds the right one from the
  // thread's first instruction.
  reinterpret_cast<q7_utcb *>(t->utcb)->thread_record = reinterpret_cast<q7_umword_t>(record);
  if (signal_setup(t) < 0) {
    release(t);
    return -Eagain;
  }
  return 0;
}

// The thread pointer goes in before the new thread can execute; ip and sp come last. A failing
// step returns its error at once and releases nothing, which leaves the thread to the caller.
long start(q7_libc_thread const *t, unsigned long tls, unsigned long ip, unsigned long sp)
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Op_set_tpidruro;
  u->mr[1] = tls;
  if (long e = failure(Q7::call(Q7::Cap(t->thread), q7_msgtag(Q7_PROTO_THREAD, 2, 0, 0), u).tag, u))
    return e;
  q7_sched_param const p = { 0xff000000, 1, Priority, 0 };
  if (long e = failure(q7_scheduler_run_thread(env->scheduler, t->thread, &p, u), u))
    return e;
  u->mr[0] = Q7_THREAD_OP_EX_REGS;
  u->mr[1] = ip;
  u->mr[2] = sp;
  return failure(Q7::call(Q7::Cap(t->thread), q7_msgtag(Q7_PROTO_THREAD, 3, 0, 0), u).tag, u);
}

long down(unsigned long semaphore, unsigned long long timeout_us)
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Semaphore_down;
  // A timeout_us of 0 waits without limit.
  q7_timeout_t const t = timeout_us ? q7_timeout(Q7_TIMEOUT_HALF_NEVER, q7_timeout_rel_us(timeout_us))
                                    : Q7_TIMEOUT_NEVER;
  q7_msgtag_t const r = Q7::call(Q7::Cap(semaphore), q7_msgtag(int(Semaphore_protocol), 1, 0, 0), u, t).tag;
  if (!q7_msgtag_has_error(r))
    return 0;
  // With the receive bit masked out, a timeout in either direction of the call matches. Every
  // other error, a cancelled wait included, comes back as -Eintr.
  return (u->error & Q7_IPC_ERROR_MASK & ~q7_umword_t(Q7_IPC_ERROR_RECEIVE)) == Q7_IPC_SETIMEOUT
           ? -Etimedout : -Eintr;
}

void up(unsigned long semaphore)
{
  // With both timeout halves zero this waits for no receiver, and being a send it waits for no
  // answer; the result is dropped.
  Q7::send(Q7::Cap(semaphore), q7_msgtag(int(Irq_protocol), 0, 0, 0), q7_current_utcb(),
           q7_timeout(Q7_TIMEOUT_HALF_ZERO, Q7_TIMEOUT_HALF_ZERO));
}

void switch_to(unsigned long thread)
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Op_switch;
  // The result is ignored: Lock::acquire tries the lock again after each switch, whether or not
  // time was passed on.
  Q7::call(Q7::Cap(thread), q7_msgtag(Q7_PROTO_THREAD, 1, 0, 0), u);
}

// A thread lock's waiter, to the holder its word names.
void lend_time(unsigned long holder_utcb)
{
  switch_to(thread_of(reinterpret_cast<q7_utcb const *>(holder_utcb)));
}

unsigned online_cpus()
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Sched_info;
  u->mr[1] = 0;
  q7_msgtag_t const r = Q7::call(Q7::Cap(env->scheduler), q7_msgtag(Q7_PROTO_SCHEDULER, 2, 0, 0), u).tag;
  // A failed or empty answer counts as one CPU. Otherwise each set bit of the first word is one:
  // 0xb gives 3.
  if (failure(r, u) || q7_msgtag_words(r) < 1)
    return 1;
  return unsigned(__builtin_popcountl(u->mr[0]));
}

void **record_word()
{
  return reinterpret_cast<void **>(&q7_current_utcb()->thread_record);
}

// fn must not return: the old stack is given up once sp moves, and the code after the call is
// declared unreachable. arg is pinned to r0, where fn expects its first argument.
void run_on(void *top, void (*fn)(void *), void *arg)
{
  register void *r0 asm("r0") = arg;
  asm volatile("mov sp, %1\n\tblx %2" : : "r"(r0), "r"(top), "r"(fn) : "memory");
  __builtin_unreachable();
}

q7_libc_threads layer = { nullptr, make_semaphore, create, start, release, down, up,
                          switch_to, record_word, run_on, 0, online_cpus };

}

q7_libc_threads const *Vorq::thread_layer(Env *e)
{
  env = e;
  static_assert(sizeof(e->utcb_area) == sizeof(unsigned long));
  // The table points into env itself: take_utcb reads the area from the first word and advances
  // the next unused address in the second.
  layer.utcb_words = reinterpret_cast<unsigned long *>(&e->utcb_area);
  layer.main_thread = e->main_thread;
  Vorq::Util::Thread_lock::lend_time = lend_time;
  return &layer;
}
