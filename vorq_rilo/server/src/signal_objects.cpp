/*
 * Receives the kernel's and the program's messages and hands them to the signal code.
 * Signal_manager answers the program's signal requests: the two that change the thread table go to
 * its own methods, the rest to signal_request, which calls back through Signal_request_ops for
 * threads, interrupts, the clock and the timer. Each Thread_signal_handler passes its thread's
 * faults to the region map and runs exceptions through Thread_signals, which calls back for pages,
 * addresses and the end of the program. All handlers share the manager's process signals and
 * setup, so the setup has to be in place before a handler is made.
 */
#include "signal_objects.h"

#include <cstdlib>
#include <cstring>

#include "q7/dbg.h"
#include "q7/kip_clock.h"
#include "q7/protocols.h"
#include "signal_frame.h"

namespace Rilo {

namespace {

Q7::Type_info const signals_type = { nullptr, nullptr, 0, Signal_manager::Proto_signals };
Q7::Type_info const pager_type = { nullptr, nullptr, 0, Label_page_fault };
Q7::Type_info const exc_type = { nullptr, nullptr, 0, Label_exception };
Q7::Type_info const *const handler_bases[] = { &pager_type, &exc_type };
// Two bases, so that a meta request finds both the page fault and the exception protocol on the
// one handler object.
Q7::Type_info const handler_type = { &typeid(Thread_signal_handler), handler_bases, 2,
                                     Label_page_fault };

enum : int { Sig_alrm = 14 };
enum : std::uint32_t { Fault_write = 0x2 };

Vorq::Error_printer const errors{ Vorq::Error_printer::Error, "vorq_rilo" };

q7_msgtag_t label_only(long label)
{
  return q7_msgtag(int(label), 0, 0, 0);
}

}

Q7::Type_info::Demand_t Signal_manager::buffer_demand() const
{
  Q7::Type_info::Demand_t d;
  // The request that sets up a thread carries two capability items, the caller and the new thread.
  d.caps = 2;
  return d;
}

q7_msgtag_t Signal_manager::dispatch(q7_msgtag_t tag, q7_umword_t, q7_utcb *u)
{
  long const label = q7_msgtag_label(tag);
  if (label == Q7_PROTO_META)
    return Q7::handle_meta_request(signals_type, tag, u);
  if (label != Proto_signals)
    return label_only(-39);
  unsigned const words = q7_msgtag_words(tag), items = q7_msgtag_items(tag);
  // The items lie behind the words, two registers each, so both counts together must fit the
  // registers before setup_thread reads at mr + words. A request that fails the test goes on to
  // signal_request, which checks the length itself.
  if (words && words + 2 * items <= Q7_UTCB_MR_COUNT && u->mr[0] == Op_setup_thread)
    return label_only(setup_thread(u->mr, words, items));
  if (words && words + 2 * items <= Q7_UTCB_MR_COUNT && u->mr[0] == Op_remove_thread)
    return label_only(remove_thread(u->mr, words, items));
  // Gathered apart from the registers, because the request is still read while the reply is
  // written: sigprocmask looks at mr[1] again after it has filled reply[1].
  std::uint32_t reply[Signal_reply_max];
  unsigned reply_words;
  long const r = signal_request(*this, Signal_state{ _process, _timer }, u->mr, words, items,
                                reply, &reply_words);
  if (r < 0)
    return label_only(r);
  std::memcpy(u->mr, reply, reply_words * sizeof reply[0]);
  return q7_msgtag(int(r), reply_words, 0, 0);
}

bool Signal_manager::add_thread(Thread_signal_handler *h)
{
  if (_thread_count == Max_threads)
    return false;
  // Insertion from the end: larger selectors move up one slot until the place is free. With 0x1000
  // and 0x3000 in the table, 0x2000 moves 0x3000 to slot 2 and takes slot 1. taker relies on this
  // order.
  unsigned at = _thread_count;
  while (at && _threads[at - 1]->thread().cap() > h->thread().cap()) {
    _threads[at] = _threads[at - 1];
    --at;
  }
  _threads[at] = h;
  ++_thread_count;
  return true;
}

Thread_signals *Signal_manager::thread(std::uint32_t selector)
{
  for (unsigned i = 0; i < _thread_count; ++i)
    if (_threads[i]->thread().cap() == selector)
      return &_threads[i]->signals();
  return nullptr;
}

void Signal_manager::interrupt(Thread_signals &t, bool cancel_call)
{
  // The request code knows a thread only by its signal state, so the address of that state leads
  // back to the capability. Without an interrupt function in the setup nothing happens here, and
  // the signal stays pending.
  for (unsigned i = 0; i < _thread_count; ++i)
    if (&_threads[i]->signals() == &t && _setup.interrupt)
      _setup.interrupt(_threads[i]->thread(), cancel_call);
}

Thread_signals *Signal_manager::taker(int signo)
{
  for (unsigned i = 0; i < _thread_count; ++i)
    if (!(_threads[i]->signals().mask() & sig_bit(signo)))
      return &_threads[i]->signals();
  return nullptr;
}

std::uint64_t Signal_manager::now_us()
{
  return q7_kip_clock_us();
}

void Signal_manager::timer_changed()
{
  // Without a server there is no queue to enter; the timer state keeps its new value all the same.
  Q7::Ipc_svr::Server_iface *s = server_iface();
  if (!s)
    return;
  // Taken out first: a timer set again while queued must not be linked twice.
  s->remove_timeout(&_itimer);
  if (_timer.armed())
    s->add_timeout(&_itimer, _timer.expiry());
}

void Signal_manager::timer_expired()
{
  // Signal 14 is held once only, so an expiry that finds it still pending adds nothing, while the
  // timer below goes on regardless.
  send_to_process(*this, _process, Sig_alrm, 0);
  if (_timer.expired(now_us()))
    timer_changed();
}

q7_msgtag_t Thread_signal_handler::dispatch(q7_msgtag_t tag, q7_umword_t, q7_utcb *u)
{
  switch (q7_msgtag_label(tag)) {
  case Label_page_fault: return _map.page_fault(tag, u);
  case Label_io_fault: return _map.io_fault(tag, u);
  case Label_exception: return exception(tag, u);
  case Q7_PROTO_META: return Q7::handle_meta_request(handler_type, tag, u);
  default: return label_only(-39);
  }
}

q7_msgtag_t Thread_signal_handler::exception(q7_msgtag_t tag, q7_utcb *u)
{
  if (!message_fits(q7_msgtag_words(tag), q7_msgtag_items(tag), Exc_words))
    return label_only(Msg_too_short);
  // Resolving the frame's pages calls out: the state must leave the
  // message registers first.
  std::uint32_t state[Exc_words];
  std::memcpy(state, u->mr, sizeof state);
  // When stopped, the thread gets the bare label and its registers are not written back; otherwise
  // the state goes back as the delivery left it.
  if (_signals.exception(_manager.process(), *this, state) == Thread_signals::Outcome::Stopped)
    return label_only(No_reply);
  std::memcpy(u->mr, state, sizeof state);
  return q7_msgtag(0, Exc_words, 0, 0);
}

bool Thread_signal_handler::Present_pages::has(std::uint32_t p, bool write) const
{
  // A page entered for writing also answers a read, but one entered for reading does not answer a
  // write, which has to ask the map again.
  for (unsigned i = 0; i < used; ++i)
    if (page[i] == p && (writable[i] || !write))
      return true;
  return false;
}

void Thread_signal_handler::Present_pages::add(std::uint32_t p, bool write)
{
  page[next] = p;
  writable[next] = write;
  // A ring of four: the fifth page overwrites slot 0, and used stays at 4.
  next = (next + 1) % Count;
  used += used < Count;
}

bool Thread_signal_handler::resolve(std::uint32_t page, bool write)
{
  // A detach since the last look may have taken remembered pages away, so a changed count empties
  // the whole cache and records the new count.
  if (_present.detaches != _map.detaches())
    _present = Present_pages{ {}, {}, 0, 0, _map.detaches() };
  if (_present.has(page, write))
    return true;
  std::uint32_t const access = write ? std::uint32_t(Fault_write) : 0u;
  // Asks the map as if the thread had faulted on the page. A failure is not remembered, so the
  // next request for the page asks again.
  if (_map.serve(Page_fault{ page | access, 0 }) < 0)
    return false;
  _present.add(page, write);
  return true;
}

unsigned char *Thread_signal_handler::memory(std::uint32_t addr, unsigned)
{
  // Program addresses serve as the loader's own, with no check here; resolve is what makes a page
  // present.
  return reinterpret_cast<unsigned char *>(std::uintptr_t(addr));
}

void *Thread_signal_handler::utcb()
{
  return reinterpret_cast<void *>(std::uintptr_t(_utcb));
}

std::uint32_t Thread_signal_handler::trampoline()
{
  return _manager.setup().trampoline;
}

std::uint32_t Thread_signal_handler::trampoline_return()
{
  return _manager.setup().trampoline_return;
}

std::uint32_t Thread_signal_handler::delivery_call()
{
  return _manager.setup().delivery_call;
}

void Thread_signal_handler::share_with_thread()
{
  if (_manager.setup().share)
    _manager.setup().share(_utcb, _signals.shared());
}

void Thread_signal_handler::stop_sharing()
{
  if (_manager.setup().share)
    _manager.setup().share(_utcb, nullptr);
}

void Thread_signal_handler::end_program(Fatal_signal const &sig, std::uint32_t const *state)
{
  // The signal comes in const and without the program's name, so a copy takes the name from the
  // setup. The setup's end must be set by then, as it is dereferenced unchecked.
  Fatal_signal named = sig;
  named.binary = _manager.setup().binary;
  Rilo::end_program(*_manager.setup().end, named, state);
}

void Thread_signal_handler::unhandled(std::uint32_t const *state)
{
  _map.report_unhandled(state);
}

void Thread_signal_handler::error(char const *line)
{
  // The line goes in as an argument, so that a percent sign in it is not read as a format.
  errors.printf("%s", line);
}

}
