#pragma once
// The loader's signal side on the board: the signal interface of the
// program, and each program thread's handler, which passes its page and
// I/O faults on to the region map and turns its exceptions into signals.

#include "loader_map.h"
#include "program_end.h"
#include "q7/re/util/object_registry.h"
#include "q7/re/util/timeout_queue.h"
#include "signal_requests.h"
#include "thread_signals.h"

namespace Rilo {

// What every thread's handler takes from the board.
struct Signal_setup
{
  Program_end_ops *end;
  std::uint32_t trampoline;         // a handler's entry
  std::uint32_t trampoline_return;  // the exception of its return
  char const *binary;               // null: the loader has no aux record
  // Makes the thread take an exception at once, so that the loader can
  // deliver its signals; with cancel_call a call it waits in ends first.
  long (*interrupt)(Q7::Cap thread, bool cancel_call);
  // Where a new thread's handler serves its faults, and the call that
  // binds the thread to the task with its handler and UTCB.
  Loader_map *map;
  long (*bind)(Q7::Cap thread, Q7::Cap handler, q7_umword_t utcb);
  // Where a thread calls for its deliverable signals, and how its UTCB
  // comes to name what it shares with the loader (none: nothing shared).
  std::uint32_t delivery_call;
  void (*share)(q7_umword_t utcb, q7_signal_shared *shared);
};

class Thread_signal_handler;

class Signal_manager : public Q7::Epiface, private Signal_request_ops
{
public:
  enum : long { Proto_signals = Q7::Signals::Protocol };
  enum : unsigned { Max_threads = 64 };

  Signal_manager() : _itimer(*this) {}

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;
  Q7::Type_info::Demand_t buffer_demand() const override;

  Process_signals &process() { return _process; }
  void set_setup(Signal_setup const &s) { _setup = s; }
  // Where the handlers of new threads get their gates.
  void set_registry(Q7::Registry_iface *r) { _registry = r; }
  Signal_setup const &setup() const { return _setup; }

  // Enters a thread's handler in the table, in selector order: false when
  // the table is full.
  bool add_thread(Thread_signal_handler *h);

  // The timer's expiry: signal 14 to the program, and the next period.
  void timer_expired();

private:
  // Ops 0 and 1: the reply label.
  long setup_thread(std::uint32_t const *mr, unsigned words, unsigned items);
  long remove_thread(std::uint32_t const *mr, unsigned words, unsigned items);
  Thread_signal_handler *handler(std::uint32_t selector);

  class Interval_timer : public Q7::Ipc_svr::Timeout
  {
  public:
    explicit Interval_timer(Signal_manager &m) : _manager(m) {}
    void on_expiry() override { _manager.timer_expired(); }

  private:
    Signal_manager &_manager;
  };

  Thread_signals *thread(std::uint32_t selector) override;
  void interrupt(Thread_signals &t, bool cancel_call) override;
  Thread_signals *taker(int signo) override;
  std::uint64_t now_us() override;
  void timer_changed() override;

  Process_signals _process;
  Interval_timer_state _timer;
  Interval_timer _itimer;
  Thread_signal_handler *_threads[Max_threads] = {};
  unsigned _thread_count = 0;
  Signal_setup _setup{};
  Q7::Registry_iface *_registry = nullptr;
};

class Thread_signal_handler : public Q7::Epiface, private Signal_ops
{
public:
  Thread_signal_handler(Loader_map &map, Signal_manager &manager, Q7::Cap thread,
                        q7_umword_t utcb)
  : _map(map), _manager(manager), _thread(thread), _utcb(utcb)
  {
    _signals.share(manager.process(), manager.setup().delivery_call);
  }

  // The thread's UTCB names what it shares with the loader, once the
  // thread is bound to it, and no more when the UTCB goes back to the
  // program's free list.
  void share_with_thread();
  void stop_sharing();

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;

  Q7::Cap thread() const { return _thread; }
  q7_umword_t utcb() const { return _utcb; }
  Thread_signals &signals() { return _signals; }

private:
  q7_msgtag_t exception(q7_msgtag_t tag, q7_utcb *u);

  bool resolve(std::uint32_t page, bool write) override;
  unsigned char *memory(std::uint32_t addr, unsigned bytes) override;
  void *utcb() override;
  std::uint32_t trampoline() override;
  std::uint32_t trampoline_return() override;
  std::uint32_t delivery_call() override;
  void end_program(Fatal_signal const &sig, std::uint32_t const *state) override;
  void unhandled(std::uint32_t const *state) override;
  void error(char const *line) override;

  // The pages a frame took last, each made present once: a signal and
  // its return touch the same ones, and asking the map each time costs a
  // mapping call per page.
  struct Present_pages
  {
    enum : unsigned { Count = 4 };
    std::uint32_t page[Count] = {};
    bool writable[Count] = {};
    unsigned used = 0, next = 0, detaches = 0;

    bool has(std::uint32_t p, bool write) const;
    void add(std::uint32_t p, bool write);
  };

  Loader_map &_map;
  Signal_manager &_manager;
  Q7::Cap _thread;
  q7_umword_t _utcb;
  Present_pages _present;
  Thread_signals _signals;  // large: last
};

}
