#pragma once
// What happens to one program thread's exception: it becomes a signal,
// and pending signals are delivered by rewriting the thread's registers so
// that it runs its handler on a frame, or take their default action. The
// thread's memory, the program's end and the report are the board's,
// behind Signal_ops.

#include <cstdint>

#include "fault_report.h"
#include "q7/signal_shared.h"
#include "signal_state.h"

namespace Rilo {

enum : std::uint32_t
{
  Sa_siginfo = 0x4,
  Sa_onstack = 0x08000000,
  Sa_nodefer = 0x40000000,
  Sa_resethand = 0x80000000,
  Handler_default = 0,
  Handler_ignore = 1,
};

enum : int { Si_tkill = -6 };  // the code of a signal a thread sent

// What the loader keeps for the whole program.
struct Process_signals
{
  Dispositions actions;
  Pending_signals pending;
};

class Signal_ops
{
public:
  // Makes the page present as for a fault of the program: false when it
  // cannot be.
  virtual bool resolve(std::uint32_t page, bool write) = 0;
  // The program's memory at addr, present already (the loader shares the
  // program's address space).
  virtual unsigned char *memory(std::uint32_t addr, unsigned bytes) = 0;
  // The thread's UTCB, whose first 512 bytes a frame saves.
  virtual void *utcb() = 0;
  // Where a handler is entered (its address in r12), and the address of
  // the exception its return raises.
  virtual std::uint32_t trampoline() = 0;
  virtual std::uint32_t trampoline_return() = 0;
  // The exception of a thread that calls for its deliverable signals.
  virtual std::uint32_t delivery_call() = 0;
  // The default action of a signal in the exit or fatal set: the program
  // ends (on the board it does not come back). state may be null.
  virtual void end_program(Fatal_signal const &sig, std::uint32_t const *state) = 0;
  // An exception that is no signal: reported, the thread left stopped.
  virtual void unhandled(std::uint32_t const *state) = 0;
  virtual void error(char const *line) = 0;

protected:
  ~Signal_ops() = default;
};

class Thread_signals
{
public:
  enum class Outcome { Reply, Stopped };

  // The thread's exception with its 22-word state: Reply when the thread
  // goes on with state (changed), Stopped when it gets no answer.
  Outcome exception(Process_signals &p, Signal_ops &ops, std::uint32_t *state);
  Outcome deliver(Process_signals &p, Signal_ops &ops, std::uint32_t *state);

  // Whether a pending signal is outside the mask.
  bool deliverable(Process_signals const &p) const;

  // The mask lives where the thread changes it itself.
  Sigset mask() const;
  void set_mask(Sigset m);
  // The signals below 32 the thread sent itself and the loader has not
  // taken yet.
  Sigset raised() const;
  // Makes the shared words the thread's: its pending sets and where it
  // calls for delivery.
  void share(Process_signals const &p, std::uint32_t delivery_call);
  q7_signal_shared *shared() { return &_shared; }

  Alt_stack alt;
  Pending_signals pending;  // large

private:
  Outcome handler_return(Process_signals &p, Signal_ops &ops, std::uint32_t *state);
  Outcome delivery_called(Process_signals &p, Signal_ops &ops, std::uint32_t *state);
  void take_raised();
  Outcome take_default(Signal_ops &ops, Fatal_signal const &sig, std::uint32_t const *state);
  Outcome run_handler(Process_signals &p, Signal_ops &ops, Pending_entry const &e,
                      std::uint32_t *state);
  Outcome overflow(Signal_ops &ops, std::uint32_t page);
  std::uint32_t stack_top(Sig_action const &a, std::uint32_t sp) const;

  q7_signal_shared _shared{};
};

// The signal information of a signal: number, error number 0, code and
// the fault address.
Pending_entry signal_entry(int signo, int code, std::uint32_t addr, std::uint32_t error);

}
