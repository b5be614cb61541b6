// The C library's back-ends every program on the board shares: output to
// the kernel log, the thread pointer through the kernel-user page, the KIP
// clock and sleeping on it.

#include "q7/fpage.h"
#include "q7/ipc.h"
#include "q7/kip_clock.h"
#include "q7/libc_backends.h"
#include "q7/log.h"
#include "q7/re/program_env.h"
#include "q7/signal_proto.h"
#include "q7/sleep.h"

namespace {

enum : unsigned long
{
  Set_tls_stub = 0xffffff80,     // r0: the new thread pointer
};

enum : long { Eintr = 4, Enosys = 38 };

}

extern "C" long q7_libc_log_write(char const *text, unsigned long length)
{
  q7_log_write(Q7_KERNEL_LOG_CAP, text, length);
  return long(length);
}

// The stub calls the thread itself by system call and so clobbers what a
// call does, and the first two message registers.
extern "C" void q7_libc_set_tls(void *thread_pointer)
{
  register void *r0 asm("r0") = thread_pointer;
  register unsigned long r12 asm("r12") = Set_tls_stub;
  asm volatile("blx r12" : "+r"(r0), "+r"(r12) : : "r1", "r2", "r3", "lr", "memory", "cc");
}

extern "C" unsigned long long q7_libc_clock_us(void)
{
  return q7_kip_clock_us();
}

// A cancelled receive is a signal for the thread: its sleep ends early.
extern "C" long q7_libc_sleep_us(unsigned long long us)
{
  q7_utcb *u = q7_current_utcb();
  q7_msgtag_t const r = Q7::invoke(Q7_SEL_RECV_NOBODY, 0, q7_timeout_rel_floor_us(us), u).tag;
  bool const cancelled =
    q7_msgtag_has_error(r) && (u->error & Q7_IPC_ERROR_MASK) == (Q7_IPC_SECANCELED | Q7_IPC_ERROR_RECEIVE);
  return cancelled ? -Eintr : 0;
}

extern "C" q7_signal_shared *q7_libc_signal_shared(void)
{
  return reinterpret_cast<q7_signal_shared *>(q7_current_utcb()->signal_state);
}

namespace {

// A signal for this thread from another cancels what it waits for: a
// request the loader has not taken yet is sent again.
bool send_cancelled(q7_msgtag_t tag, q7_utcb const *u)
{
  return q7_msgtag_has_error(tag) && (u->error & Q7_IPC_ERROR_MASK) == Q7_IPC_SECANCELED;
}

}

// The loader's signal interface, with a thread named by its capability:
// the calling thread's (the first thread's as the environment holds it,
// the others' in the record their UTCB names), or the one given.
extern "C" long q7_libc_signal_call(unsigned long const *words, unsigned count, int with_thread,
                                    unsigned long *reply, unsigned reply_count)
{
  Vorq::Env const *env = vorq_program_env();
  if (!env || !Q7::Cap(env->unnamed).is_valid())
    return -Enosys;
  q7_utcb *u = q7_current_utcb();
  auto const *t = reinterpret_cast<q7_libc_thread const *>(u->thread_record);
  unsigned long const self = t ? t->thread : env->main_thread;
  unsigned long const named = with_thread == Q7_LIBC_CALLING_THREAD ? self : unsigned(with_thread);
  unsigned const items = with_thread ? 1 : 0;
  q7_msgtag_t tag;
  do {
    for (unsigned i = 0; i < count; ++i)
      u->mr[i] = words[i];
    if (items) {
      u->mr[count] = Q7_ITEM_MAP;
      u->mr[count + 1] = q7_obj_fpage(named, 0);
    }
    tag = Q7::call(Q7::Cap(env->unnamed), q7_msgtag(Q7::Signals::Protocol, count, items, 0), u).tag;
  } while (send_cancelled(tag, u));
  long const r = Q7::reply_code(tag, u, reply_count);
  if (r < 0)
    return r;
  for (unsigned i = 0; i < reply_count; ++i)
    reply[i] = u->mr[i];
  return r;
}
