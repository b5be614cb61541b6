#include "signal_board.h"

#include <cstdlib>

#include "backtrace_sender.h"
#include "loader.h"
#include "q7/task_proto.h"
#include "q7/thread_proto.h"
#include "thread_ops.h"
#include "q7/dbg.h"

extern "C" char rilo_signal_trampoline[];
extern "C" char rilo_signal_return[];
extern "C" char rilo_signal_delivery[];

namespace Rilo {

namespace {

[[noreturn]] void end_task(int code);

Vorq::Error_printer const fatal{ Vorq::Error_printer::Fatal, "vorq_rilo" };

struct Fatal_lines : Report_printer
{
  void print(char const *message) override { fatal.printf("%s", message); }
};

// The dying thread's stack as the report reads it: through the map, the
// program's rights not checked (the loader only reads).
class Map_stack : public Stack_reader
{
public:
  explicit Map_stack(Loader_map &map) : _map(map) {}

  bool region_end(std::uint32_t addr, std::uint32_t *end) override
  {
    Fault_region r;
    if (!_map.region_at(addr, &r))
      return false;
    *end = r.end;
    return true;
  }
  bool resolve(std::uint32_t page) override { return _map.serve(Page_fault{ page, 0 }, false) >= 0; }
  std::uint32_t word(std::uint32_t addr) override
  {
    return *reinterpret_cast<std::uint32_t const volatile *>(std::uintptr_t(addr));
  }

private:
  Loader_map &_map;
};

class Board_end : public Program_end_ops
{
public:
  explicit Board_end(Loader_map &map) : _stack(map) {}

  Report_printer &report() override { return _lines; }
  Stack_reader &stack() override { return _stack; }
  // The environment the program shares with the loader: the program may
  // have put a service there itself.
  bool backtrace_service(std::uint32_t *cap) override
  {
    Q7::Cap const c(loader.env->dbg_events);
    *cap = c.cap();
    return c.is_valid();
  }
  long request_backtrace(std::uint32_t const *state) override
  {
    return Rilo::request_backtrace(Q7::Cap(loader.env->dbg_events),
                                   Backtrace_gates{ loader.remote_gate, loader.map_gate }, state);
  }
  void exit(int code) override { end_task(code); }

private:
  Fatal_lines _lines;
  Map_stack _stack;
};

// The program's thread goes first: blocked in its exception message, it
// would otherwise run on as soon as the loader's exit call ends that
// message, before the parent has taken the task away.
[[noreturn]] void end_task(int code)
{
  Q7::drop_own_cap(loader.app_thread, q7_current_utcb());
  std::exit(code);
}

void share(q7_umword_t utcb, q7_signal_shared *shared)
{
  reinterpret_cast<q7_utcb *>(std::uintptr_t(utcb))->signal_state =
    q7_umword_t(reinterpret_cast<std::uintptr_t>(shared));
}

std::uint32_t address(char const *code)
{
  return std::uint32_t(reinterpret_cast<std::uintptr_t>(code));
}

long interrupt_thread(Q7::Cap thread, bool cancel_call)
{
  return ex_regs(thread, q7_umword_t(Q7_THREAD_KEEP), q7_umword_t(Q7_THREAD_KEEP),
                 Q7_THREAD_EX_REGS_EXCEPTION | (cancel_call ? Q7_THREAD_EX_REGS_CANCEL : 0));
}

}

void (*board_end())(int)
{
  return end_task;
}

Signal_setup board_signal_setup(Loader_map &map)
{
  static Board_end end(map);
  return Signal_setup{ &end, address(rilo_signal_trampoline),
                       address(rilo_signal_return), loader.aux ? loader.binary() : nullptr,
                       interrupt_thread, &map, setup_thread, address(rilo_signal_delivery), share };
}

}
