/*
 * Turns a thread's exception into a signal and answers it by editing the saved registers.
 * exception() sorts the state by its pc and error word; a fault joins the pending set, and
 * deliver() then takes unmasked signals until none is left, dropping each, giving it its default
 * action or passing it to run_handler(). That saves registers and mask in a frame and points the
 * thread at the trampoline; the handler's return raises an exception that leads to
 * handler_return(), which restores both and delivers again. Stopped ends the chain at once.
 */
#include "thread_signals.h"

#include <cstring>

#include "exception_signal.h"
#include "signal_frame.h"

namespace Rilo {

namespace {

enum : std::uint32_t
{
  Page_mask = 0xfff,
  Frame_align = 7,
  Psr_thumb = 1u << 5,
  Psr_it_bits = 0x0600fc00,
};

enum : int { Sig_segv = 11, Segv_maperr = 1 };

constexpr Sigset Raised_signals = 0x7fffffff;  // 1 to 31

enum Info_word : unsigned { Info_signo = 0, Info_code = 2, Info_addr = 3 };
enum Sender_word : unsigned { Sender_error = 0, Sender_fault = 1 };

// The frame's pages, from the top down, until one cannot be had: its
// address, or none.
bool first_unresolved(Signal_ops &ops, std::uint32_t frame, bool write, std::uint32_t *page)
{
  // The walk needs 64 bits: for the last page p is 0xfffff000, and p + 0x1000 would be 0 in 32
  // bits, ending the loop before that page was tried. Below page 0 the step wraps, the sum becomes
  // 0 and the loop ends.
  for (std::uint64_t p = (std::uint64_t(frame) + Frame_bytes - 1) & ~std::uint64_t(Page_mask);
       p + Page_mask + 1 > frame; p -= Page_mask + 1)
    if (!ops.resolve(std::uint32_t(p), write)) {
      *page = std::uint32_t(p);
      return true;
    }
  return false;
}

}

Pending_entry signal_entry(int signo, int code, std::uint32_t addr, std::uint32_t error)
{
  Pending_entry e{};
  e.info[Info_signo] = std::uint32_t(signo);
  e.info[Info_code] = std::uint32_t(code);
  e.info[Info_addr] = addr;
  e.sender[Sender_error] = error;
  e.sender[Sender_fault] = addr;
  return e;
}

bool Thread_signals::deliverable(Process_signals const &p) const
{
  // A signal made pending is seen before the mask is read: the thread
  // changes its mask first and then looks for what is pending.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  return (pending.set() | p.pending.set() | raised()) & ~mask();
}

Sigset Thread_signals::mask() const
{
  // Bit n - 1 stands for signal n, so mask[1] holds signals 33 to 64. Each half is loaded
  // atomically, the pair is not.
  return Sigset(__atomic_load_n(&_shared.mask[1], __ATOMIC_RELAXED)) << 32 |
         __atomic_load_n(&_shared.mask[0], __ATOMIC_RELAXED);
}

void Thread_signals::set_mask(Sigset m)
{
  __atomic_store_n(&_shared.mask[0], std::uint32_t(m), __ATOMIC_RELAXED);
  __atomic_store_n(&_shared.mask[1], std::uint32_t(m >> 32), __ATOMIC_RELAXED);
}

Sigset Thread_signals::raised() const
{
  return __atomic_load_n(&_shared.raised, __ATOMIC_RELAXED) & Raised_signals;
}

void Thread_signals::share(Process_signals const &p, std::uint32_t delivery_call)
{
  // These are copies of the sets as they stand now; a later change to either needs another call to
  // be seen.
  _shared.pending[0] = pending.set_words();
  _shared.pending[1] = p.pending.set_words();
  _shared.deliver = delivery_call;
}

// What the thread raised joins its pending signals, each once.
void Thread_signals::take_raised()
{
  // Reading and clearing in one step keeps a signal raised in between from being lost. A value of
  // 0x202 gives signal 2, then signal 10.
  Sigset const r = __atomic_exchange_n(&_shared.raised, 0u, __ATOMIC_SEQ_CST) & Raised_signals;
  for (Sigset left = r; left; left &= left - 1)
    pending.add(signal_entry(__builtin_ctzll(left) + 1, Si_tkill, 0, 0));
}

Thread_signals::Outcome Thread_signals::exception(Process_signals &p, Signal_ops &ops,
                                                  std::uint32_t *s)
{
  if (s[Exc_pc] == ops.trampoline_return())
    return handler_return(p, ops, s);
  // Zero means there is no delivery point; without that test a jump to address 0 would pass for a
  // call to it.
  if (ops.delivery_call() && s[Exc_pc] == ops.delivery_call())
    return delivery_called(p, ops, s);
  Exception_signal const e = exception_signal(s[Exc_err], s[Exc_pc], s[Exc_pfa]);
  if (e.kind == Exception_signal::Unhandled) {
    ops.unhandled(s);
    return Outcome::Stopped;
  }
  if (e.kind == Exception_signal::Interrupt)
    return deliver(p, ops, s);
  Fatal_signal const sig{ e.signo, e.code, e.addr, nullptr };
  // A fault nobody takes would only come back at once.
  if (p.actions.action(e.signo).handler == Handler_ignore || (mask() & sig_bit(e.signo)))
    return take_default(ops, sig, s);
  // A fault that cannot be queued takes its default action now instead of being dropped.
  if (!pending.add(signal_entry(e.signo, e.code, e.addr, s[Exc_err])))
    return take_default(ops, sig, s);
  return deliver(p, ops, s);
}

Thread_signals::Outcome Thread_signals::take_default(Signal_ops &ops, Fatal_signal const &sig,
                                                     std::uint32_t const *state)
{
  if (default_action(sig.signo) == Default_action::Ignore)
    return Outcome::Reply;
  ops.end_program(sig, state);
  return Outcome::Stopped;
}

// The thread called the loader's delivery point as a function: it goes on
// where that call returns, in the instruction set it called from.
Thread_signals::Outcome Thread_signals::delivery_called(Process_signals &p, Signal_ops &ops,
                                                        std::uint32_t *s)
{
  // Bit 0 of the return address selects the instruction set: 0x8001 resumes at 0x8000 in Thumb
  // state, 0x8000 in ARM state. The IT bits are cleared because a leftover IT state would make the
  // next instructions conditional.
  std::uint32_t const back = s[Exc_lr];
  s[Exc_pc] = back & ~std::uint32_t(1);
  s[Exc_cpsr] = (s[Exc_cpsr] & ~(Psr_thumb | Psr_it_bits)) | ((back & 1) ? std::uint32_t(Psr_thumb) : 0u);
  return deliver(p, ops, s);
}

Thread_signals::Outcome Thread_signals::deliver(Process_signals &p, Signal_ops &ops,
                                                std::uint32_t *s)
{
  take_raised();
  for (;;) {
    Pending_entry e;
    // Read anew on each pass, since run_handler() widens the mask. The thread's own signals go
    // before the program's.
    Sigset const m = mask();
    if (!pending.take(m, true, &e) && !p.pending.take(m, false, &e))
      return Outcome::Reply;
    Sig_action const a = p.actions.action(e.signo());
    if (a.handler == Handler_ignore)
      continue;
    if (a.handler == Handler_default) {
      Fatal_signal const sig{ e.signo(), int(e.info[Info_code]), e.info[Info_addr], nullptr };
      if (take_default(ops, sig, s) == Outcome::Stopped)
        return Outcome::Stopped;
      continue;
    }
    // The loop goes on after a handler is set up. A further unmasked signal gets its own frame,
    // which saves the state made here, so its handler runs first and returns into this one.
    if (run_handler(p, ops, e, s) == Outcome::Stopped)
      return Outcome::Stopped;
  }
}

std::uint32_t Thread_signals::stack_top(Sig_action const &a, std::uint32_t sp) const
{
  if (!(a.flags & Sa_onstack) || alt.flags == Alt_stack::Disabled)
    return sp;
  // The sum is taken in 64 bits so that it cannot wrap, then rounded down: sp 0x20003 with size
  // 0x2000 gives 0x22000.
  std::uint64_t const top = (std::uint64_t(alt.sp) + alt.size) & ~std::uint64_t(Frame_align);
  // Already on it: a nested signal stays there.
  if (sp >= alt.sp && sp < top)
    return sp;
  return std::uint32_t(top);
}

Thread_signals::Outcome Thread_signals::overflow(Signal_ops &ops, std::uint32_t page)
{
  ops.error("Signal stack overflow!\n");
  ops.end_program(Fatal_signal{ Sig_segv, Segv_maperr, page, nullptr }, nullptr);
  return Outcome::Stopped;
}

Thread_signals::Outcome Thread_signals::run_handler(Process_signals &p, Signal_ops &ops,
                                                    Pending_entry const &e, std::uint32_t *s)
{
  int const n = e.signo();
  Sig_action const a = p.actions.action(n);
  std::uint32_t const top = stack_top(a, s[Exc_sp]);
  std::uint32_t const frame = (top - Frame_bytes) & ~std::uint32_t(Frame_align);
  // With top below Frame_bytes the subtraction above has wrapped, so frame must not be touched.
  if (top < Frame_bytes)
    return overflow(ops, frame & ~std::uint32_t(Page_mask));
  if (std::uint32_t page; first_unresolved(ops, frame, true, &page))
    return overflow(ops, page);

  Sigset m = mask();
  // The frame must be written before the registers and the mask change below: it holds what
  // handler_return() puts back.
  write_frame(ops.memory(frame, Frame_bytes),
              Frame_contents{ s, e.sender[Sender_error], e.sender[Sender_fault], m, e.info,
                              ops.utcb() });

  s[Exc_sp] = frame;
  s[Exc_pc] = ops.trampoline();
  // The trampoline is ARM code, whatever the thread ran.
  s[Exc_cpsr] &= ~(Psr_thumb | Psr_it_bits);
  s[Exc_r0] = std::uint32_t(n);
  s[Exc_r0 + 1] = frame + Frame_info;
  s[Exc_r0 + 2] = frame;
  s[Exc_r0 + 12] = a.handler;

  // For signal 10 with signal 12 in the action's mask, m gains bits 9 and 11, which is 0xa00. The
  // signal's own bit stays out under Sa_nodefer or Sa_resethand, unless the action's mask has it.
  m |= a.mask();
  if (!(a.flags & (Sa_nodefer | Sa_resethand)))
    m |= sig_bit(n);
  set_mask(m & ~Unblockable);
  // The action was copied above, so this delivery still runs the handler and only later ones see
  // the reset.
  if (a.flags & Sa_resethand)
    p.actions.reset(n);
  return Outcome::Reply;
}

Thread_signals::Outcome Thread_signals::handler_return(Process_signals &p, Signal_ops &ops,
                                                       std::uint32_t *s)
{
  std::uint32_t const frame = s[Exc_sp];
  // This first page is what gets reported when the frame would run past the end of the address
  // space; otherwise first_unresolved() replaces it with the page that failed.
  std::uint32_t page = frame & ~std::uint32_t(Page_mask);
  // The frame is wherever the program left sp: every page of it must be
  // there before it is read.
  if (std::uint64_t(frame) + Frame_bytes > 0x100000000ull ||
      first_unresolved(ops, frame, false, &page)) {
    ops.end_program(Fatal_signal{ Sig_segv, Segv_maperr, page, nullptr }, s);
    return Outcome::Stopped;
  }
  Sigset m;
  read_frame(ops.memory(frame, Frame_bytes), s, &m, ops.utcb());
  // The old mask must be back before deliver() runs, so that signals held off during the handler
  // can be taken now.
  set_mask(m);
  return deliver(p, ops, s);
}

}
