// The signal calls of the C library. A program its loader started asks the
// loader's signal interface, which keeps its handlers, masks, pending
// signals, alternate stacks and timer; each of its threads changes its own
// mask, and sends itself signals below 32, in the words it shares with the
// loader, and calls the loader's delivery only when a signal may have
// become deliverable. A program without one (those in the
// root task's place) keeps only a mask and pending set here, and a signal
// it sends itself takes its default action when it is delivered; a blocked
// one waits until it is unblocked, so that raise, which blocks signals
// around its tkill, delivers it when it restores the mask.

#include "dispatch.h"
#include "linux_abi.h"
#include "thread_records.h"
#include <q7/libc_backends.h>
#include <q7/signal_proto.h>
#include <q7/signal_shared.h>
#include <stdint.h>

using namespace Linux_abi;

namespace {

using namespace Q7::Signals;

// The C library asks for its own restorer; the loader's trampoline returns
// from every handler instead.
constexpr unsigned long Sa_restorer = 0x04000000;
constexpr unsigned Action_words = 5;   // handler, flags, restorer, mask low and high
constexpr unsigned Itimer_words = 4;
constexpr unsigned Stack_words = 3;    // sp, flags, size

// Codes from -1000 down are the message's, not the request's: the loader
// is gone or refused it.
constexpr long Message_codes = -1000;

long to_errno(long r)
{
  return r <= Message_codes ? -Eio : r;
}

long ask(unsigned long const *words, unsigned count, int with_thread, unsigned long *reply = nullptr,
         unsigned reply_count = 0)
{
  return to_errno(q7_libc_signal_call(words, count, with_thread, reply, reply_count));
}

// Asks, and on success puts the reply's words at the caller's address
// (when it gave one).
long ask_into(long to, unsigned long const *words, unsigned count, bool with_thread,
              unsigned reply_count)
{
  unsigned long reply[5];
  long const r = ask(words, count, with_thread, reply, reply_count);
  if (r < 0 || to == 0)
    return r < 0 ? r : 0;
  auto *out = reinterpret_cast<unsigned long *>(to);
  for (unsigned i = 0; i < reply_count; ++i)
    out[i] = reply[i];
  return 0;
}

// Process state of the one thread when there is no signal interface: the
// blocked and the pending signals.
uint64_t blocked;
uint64_t pending;

constexpr uint64_t bit(long signal) { return uint64_t{1} << (signal - 1); }

// Signals that can never be blocked.
constexpr uint64_t Unblockable = bit(Sigkill) | bit(Sigstop);

// Signals whose default action is to be ignored, or to stop (there is no job
// control to stop for).
constexpr uint64_t Ignored_by_default = bit(Sigchld) | bit(Sigcont) | bit(Sigurg) |
                                        bit(Sigwinch) | bit(Sigstop) | bit(Sigtstp) |
                                        bit(Sigttin) | bit(Sigttou);

// Exit status of a program ended by a signal, as a shell reports it.
constexpr int Signal_exit_base = 128;

// Takes the default action of every pending signal that is not blocked.
void deliver()
{
  uint64_t const ready = pending & ~blocked;
  pending &= ~ready;
  for (long signal = 1; signal <= Signal_max; ++signal)
    if ((ready & bit(signal)) && !(Ignored_by_default & bit(signal)))
      q7_libc_exit(Signal_exit_base + static_cast<int>(signal));
}

// A thread that shares its mask with the loader changes it there, and
// makes signals below 32 pending for itself there; it calls the loader
// only when that may have made a signal deliverable.
constexpr long First_queued = 32;

uint64_t set_of(uint32_t const volatile *w)
{
  return uint64_t{w[1]} << 32 | w[0];
}

uint64_t shared_mask(q7_signal_shared const &s)
{
  return uint64_t{__atomic_load_n(&s.mask[1], __ATOMIC_RELAXED)} << 32 |
         __atomic_load_n(&s.mask[0], __ATOMIC_RELAXED);
}

// The loader reads the mask after it made a signal pending, and the
// thread looks for pending signals after it changed the mask: one of them
// sees the other's change.
void deliver_if_due(q7_signal_shared const &s, uint64_t mask)
{
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  uint64_t const waiting =
    __atomic_load_n(&s.raised, __ATOMIC_RELAXED) | set_of(s.pending[0]) | set_of(s.pending[1]);
  if (waiting & ~mask)
    reinterpret_cast<void (*)()>(s.deliver)();
}

long shared_sigprocmask(q7_signal_shared &s, long how, long set, long old_set)
{
  uint64_t const old = shared_mask(s);
  if (set != 0) {
    uint64_t const given = *reinterpret_cast<uint64_t const *>(set) & ~Unblockable;
    uint64_t mask;
    switch (how) {
    case Sig_block: mask = old | given; break;
    case Sig_unblock: mask = old & ~given; break;
    case Sig_setmask: mask = given; break;
    default: return -Einval;
    }
    __atomic_store_n(&s.mask[0], static_cast<uint32_t>(mask), __ATOMIC_RELAXED);
    __atomic_store_n(&s.mask[1], static_cast<uint32_t>(mask >> 32), __ATOMIC_RELAXED);
    if (how != Sig_block)
      deliver_if_due(s, mask);
  }
  if (old_set != 0)
    *reinterpret_cast<uint64_t *>(old_set) = old;
  return 0;
}

long shared_raise(q7_signal_shared &s, long signal)
{
  if (signal != 0) {
    __atomic_fetch_or(&s.raised, uint32_t{1} << (signal - 1), __ATOMIC_SEQ_CST);
    deliver_if_due(s, shared_mask(s));
  }
  return 0;
}

long local_sigprocmask(long how, long set, long old_set)
{
  uint64_t const old = blocked;
  if (set != 0) {
    uint64_t const mask = *reinterpret_cast<uint64_t const *>(set) & ~Unblockable;
    switch (how) {
    case Sig_block: blocked |= mask; break;
    case Sig_unblock: blocked &= ~mask; break;
    case Sig_setmask: blocked = mask; break;
    default: return -Einval;
    }
  }
  if (old_set != 0)
    *reinterpret_cast<uint64_t *>(old_set) = old;
  deliver();
  return 0;
}

} // namespace

long Libc_dispatch::rt_sigprocmask(long how, long set, long old_set, long set_size)
{
  if (static_cast<unsigned long>(set_size) != Sigset_bytes)
    return -Einval;
  if (q7_signal_shared *s = q7_libc_signal_shared())
    return shared_sigprocmask(*s, how, set, old_set);
  unsigned long words[4] = {Op_sigprocmask, Query, 0, 0};
  if (set != 0) {
    auto const *s = reinterpret_cast<unsigned long const *>(set);
    words[1] = static_cast<unsigned long>(how);
    words[2] = s[0];
    words[3] = s[1];
  }
  long const r = ask_into(old_set, words, 4, true, 2);
  return r == -Enosys ? local_sigprocmask(how, set, old_set) : r;
}

long Libc_dispatch::rt_sigaction(long signal, long action, long old_action, long set_size)
{
  if (static_cast<unsigned long>(set_size) != Sigset_bytes)
    return -Einval;
  unsigned long words[1 + 1 + Action_words] = {Op_sigaction, static_cast<unsigned long>(signal),
                                               0, Query, 0, 0, 0};
  if (action != 0) {
    auto const *a = reinterpret_cast<unsigned long const *>(action);
    for (unsigned i = 0; i < Action_words; ++i)
      words[2 + i] = a[i];
    words[3] &= ~Sa_restorer;
  }
  return ask_into(old_action, words, 7, false, Action_words);
}

long Libc_dispatch::sigaltstack(long stack, long old_stack)
{
  unsigned long words[1 + Stack_words] = {Op_sigaltstack, 0, Query, 0};
  if (stack != 0) {
    auto const *s = reinterpret_cast<unsigned long const *>(stack);
    for (unsigned i = 0; i < Stack_words; ++i)
      words[1 + i] = s[i];
  }
  return ask_into(old_stack, words, 4, true, Stack_words);
}

long Libc_dispatch::rt_sigpending(long set, long set_size)
{
  if (static_cast<unsigned long>(set_size) != Sigset_bytes)
    return -Einval;
  unsigned long const words[1] = {Op_sigpending};
  return ask_into(set, words, 1, true, 2);
}

long Libc_dispatch::setitimer(long which, long value, long old_value)
{
  if (value == 0)
    return -Efault;
  unsigned long words[2 + Itimer_words] = {Op_setitimer, static_cast<unsigned long>(which)};
  auto const *v = reinterpret_cast<unsigned long const *>(value);
  for (unsigned i = 0; i < Itimer_words; ++i)
    words[2 + i] = v[i];
  return ask_into(old_value, words, 6, false, Itimer_words);
}

long Libc_dispatch::getitimer(long which, long value)
{
  unsigned long const words[2] = {Op_getitimer, static_cast<unsigned long>(which)};
  return ask_into(value, words, 2, false, Itimer_words);
}

namespace {

// Another of the program's threads, by its capability: a call it waits in
// is cancelled, so that it takes the signal now and its call answers
// -EINTR.
long kill_other(long thread, long signal)
{
  Libc_threads::Record const *r = Libc_threads::by_tid(thread);
  if (!r || !r->kernel.thread)
    return -Esrch;
  unsigned long const words[3] = {Op_kill, static_cast<unsigned long>(signal), Kill_cancel};
  long const e = ask(words, 3, static_cast<int>(r->kernel.thread));
  // Gone since it was looked up.
  return e == -Enosys ? -Esrch : e;
}

} // namespace

long Libc_dispatch::tkill(long thread, long signal)
{
  if (signal < 0 || signal > Signal_max)
    return -Einval;
  if (thread != current_tid())
    return kill_other(thread, signal);
  q7_signal_shared *s = q7_libc_signal_shared();
  if (s && signal < First_queued)
    return shared_raise(*s, signal);
  unsigned long const words[2] = {Op_kill, static_cast<unsigned long>(signal)};
  long const r = ask(words, 2, Q7_LIBC_CALLING_THREAD);
  if (r != -Enosys)
    return r;
  if (signal == 0)
    return 0;
  pending |= bit(signal);
  deliver();
  return 0;
}
