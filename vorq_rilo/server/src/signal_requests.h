#pragma once
// The requests of the program's signal interface as words: each is
// checked, carried out on the signal state and answered with its reply
// words. What needs the kernel (the threads' table, interrupting a thread,
// the clock and the timer's queue) is the caller's, behind
// Signal_request_ops.

#include <cstdint>

#include "interval_timer_state.h"
#include "q7/signal_proto.h"
#include "thread_signals.h"

namespace Rilo {

using namespace Q7::Signals;

enum : long
{
  Err_non_local_cap = -22,
  Err_unknown_thread = -3,
};

class Signal_request_ops
{
public:
  // The thread of a selector of this task, or null when the table has none.
  virtual Thread_signals *thread(std::uint32_t selector) = 0;
  // Makes the thread take its deliverable signals at once; with
  // cancel_call a call it waits in ends first.
  virtual void interrupt(Thread_signals &t, bool cancel_call) = 0;
  // The first thread in selector order whose mask does not hold signo.
  virtual Thread_signals *taker(int signo) = 0;
  virtual std::uint64_t now_us() = 0;
  // The timer was set: queue it anew (or take it out when disarmed).
  virtual void timer_changed() = 0;

protected:
  ~Signal_request_ops() = default;
};

struct Signal_state
{
  Process_signals &process;
  Interval_timer_state &timer;
};

enum : unsigned { Signal_reply_max = 5 };

// The reply label, with its words in reply (their number in *reply_words).
long signal_request(Signal_request_ops &ops, Signal_state const &s, std::uint32_t const *mr,
                    unsigned words, unsigned items, std::uint32_t *reply, unsigned *reply_words);

// Sends signo to the program (the timer's expiry): pending for all its
// threads, taken by the first that does not block it.
void send_to_process(Signal_request_ops &ops, Process_signals &p, int signo, int code);

}
