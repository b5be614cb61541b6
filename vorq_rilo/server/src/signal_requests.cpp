/*
 * Decodes the words of a signal request, checks them and carries them out on the process, thread
 * or timer state. signal_request bounds the message and picks the operation by its first word; the
 * operation fills reply and its word count, and returns 0 or a negative code. Operations on one
 * thread find it through thread_of, from the item behind the words. A change that makes a signal
 * deliverable ends in ops.interrupt, so that the thread takes it without waiting for its next
 * exception.
 */
#include "signal_requests.h"

namespace Rilo {

namespace {

enum : unsigned { Max_words = 63 };
enum : std::uint32_t
{
  Item_own_selector = 0x3e,   // a capability of this very task, by selector
  Selector_mask = 0xfffff000,
};
enum : long { Invalid = -22, Too_short = -1001, Unknown_op = -38 };

struct Request
{
  std::uint32_t const *mr;
  unsigned words, items;

  // Items follow the words directly: with 4 words, item 0 is in mr[4] and mr[5].
  std::uint32_t item(unsigned i, unsigned w) const { return mr[words + 2 * i + w]; }
};

// The thread item 0 names: errors as codes.
long thread_of(Signal_request_ops &ops, Request const &r, Thread_signals **out)
{
  if (r.items < 1)
    return Too_short;
  // All bits of the pattern must be set, so comparing with the pattern matters: a test for nonzero
  // would let other kinds of item through.
  if ((r.item(0, 0) & Item_own_selector) != Item_own_selector)
    return Err_non_local_cap;
  *out = ops.thread(r.item(0, 1) & Selector_mask);
  return *out ? 0L : long(Err_unknown_thread);
}

void put_set(std::uint32_t *reply, Sigset set)
{
  reply[0] = std::uint32_t(set);
  reply[1] = std::uint32_t(set >> 32);
}

Sigset set_of(std::uint32_t const *w)
{
  return Sigset(w[1]) << 32 | w[0];
}

long sigaction(Signal_state const &s, Request const &r, std::uint32_t *reply, unsigned *n)
{
  if (r.words < 7)
    return Too_short;
  Sig_action const a{ r.mr[2], r.mr[3], r.mr[4], r.mr[5], r.mr[6] };
  Sig_action old;
  if (long e = s.process.actions.sigaction(int(r.mr[1]), a, &old); e < 0)
    return e;
  std::uint32_t const words[] = { old.handler, old.flags, old.third, old.mask_low, old.mask_high };
  for (unsigned i = 0; i < 5; ++i)
    reply[i] = words[i];
  *n = 5;
  return 0;
}

long sigaltstack(Signal_request_ops &ops, Request const &r, std::uint32_t *reply, unsigned *n)
{
  if (r.words < 4)
    return Too_short;
  Thread_signals *t;
  if (long e = thread_of(ops, r, &t))
    return e;
  Alt_stack old;
  if (long e = Rilo::sigaltstack(&t->alt, Alt_stack{ r.mr[1], r.mr[2], r.mr[3] }, &old); e < 0)
    return e;
  reply[0] = old.sp;
  reply[1] = old.flags;
  reply[2] = old.size;
  *n = 3;
  return 0;
}

long sigprocmask(Signal_request_ops &ops, Signal_state const &s, Request const &r,
                 std::uint32_t *reply, unsigned *n)
{
  if (r.words < 4)
    return Too_short;
  Thread_signals *t;
  if (long e = thread_of(ops, r, &t))
    return e;
  // The change is made on a copy, so an unknown mr[1] returns its error with the thread's mask
  // untouched.
  Sigset old, mask = t->mask();
  if (long e = Rilo::sigprocmask(&mask, r.mr[1], set_of(&r.mr[2]), &old); e < 0)
    return e;
  t->set_mask(mask);
  put_set(reply, old);
  *n = 2;
  // Blocking more signals cannot make one deliverable, so only the other two cases look. The
  // pending signals of the process count too, as one that every thread blocked waits there.
  if ((r.mr[1] == Mask_unblock || r.mr[1] == Mask_set) && t->deliverable(s.process))
    ops.interrupt(*t, false);
  return 0;
}

long sigpending(Signal_request_ops &ops, Signal_state const &s, Request const &r,
                std::uint32_t *reply, unsigned *n)
{
  Thread_signals *t;
  if (long e = thread_of(ops, r, &t))
    return e;
  // A signal counts as pending whether it was sent to this thread, to the whole process, or is in
  // the thread's raised set.
  put_set(reply, t->pending.set() | s.process.pending.set() | t->raised());
  *n = 2;
  return 0;
}

long setitimer(Signal_request_ops &ops, Signal_state const &s, Request const &r,
               std::uint32_t *reply, unsigned *n)
{
  if (r.words < 6)
    return Too_short;
  // Checked before the timer is touched: a refused value leaves the running timer as it was.
  if (long e = check_itimer(r.mr[1], &r.mr[2]); e < 0)
    return e;
  s.timer.set(ops.now_us(), &r.mr[2], reply);
  *n = Itimer_words;
  // Comes after the set, because the queue takes its expiry from the timer state.
  ops.timer_changed();
  return 0;
}

long getitimer(Signal_request_ops &ops, Signal_state const &s, Request const &r,
               std::uint32_t *reply, unsigned *n)
{
  if (r.words < 2)
    return Too_short;
  if (r.mr[1] != 0)
    return Invalid;
  s.timer.get(ops.now_us(), reply);
  *n = Itimer_words;
  return 0;
}

// Signal 0 asks only whether the target is there. A thread that is not
// the caller may wait in a call, which it leaves for the signal.
long kill(Signal_request_ops &ops, Signal_state const &s, Request const &r)
{
  if (r.words < 2)
    return Too_short;
  // Read as signed, so 0xffffffff becomes -1 and is refused; 0 to 64 pass.
  int const signo = int(r.mr[1]);
  if (signo < 0 || signo > Sig_max)
    return Invalid;
  Thread_signals *t = nullptr;
  if (r.items)
    if (long e = thread_of(ops, r, &t))
      return e;
  // Stands after the lookup, so that signal 0 still reports an unknown thread.
  if (!signo)
    return 0;
  if (!t) {
    send_to_process(ops, s.process, signo, Si_tkill);
    return 0;
  }
  // The flags word is optional; a request of two words never cancels a call.
  bool const cancel = r.words > 2 && (r.mr[2] & Kill_cancel);
  // A signal that is already pending, or beyond the queue's limit, is not added and interrupts
  // nobody, yet the sender still gets 0. One that the thread blocks is added and waits.
  if (t->pending.add(signal_entry(signo, Si_tkill, 0, 0)) && t->deliverable(s.process))
    ops.interrupt(*t, cancel);
  return 0;
}

}

void send_to_process(Signal_request_ops &ops, Process_signals &p, int signo, int code)
{
  if (!p.pending.add(signal_entry(signo, code, 0, 0)))
    return;
  // With no taker the signal stays in the process's set until a thread unblocks it.
  if (Thread_signals *t = ops.taker(signo))
    ops.interrupt(*t, false);
}

long signal_request(Signal_request_ops &ops, Signal_state const &s, std::uint32_t const *mr,
                    unsigned words, unsigned items, std::uint32_t *reply, unsigned *reply_words)
{
  *reply_words = 0;
  // Without a word there is no operation to read. Each item takes two registers: 59 words with 2
  // items just fit, 60 with 2 do not.
  if (!words || words + 2 * items > Max_words)
    return Too_short;
  Request const r{ mr, words, items };
  switch (mr[0]) {
  case Op_sigaction: return sigaction(s, r, reply, reply_words);
  case Op_sigaltstack: return sigaltstack(ops, r, reply, reply_words);
  case Op_sigprocmask: return sigprocmask(ops, s, r, reply, reply_words);
  case Op_sigpending: return sigpending(ops, s, r, reply, reply_words);
  case Op_setitimer: return setitimer(ops, s, r, reply, reply_words);
  case Op_getitimer: return getitimer(ops, s, r, reply, reply_words);
  case Op_kill: return kill(ops, s, r);
  default: return Unknown_op;
  }
}

}
