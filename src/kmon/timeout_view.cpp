// "lt": the timeouts queued on the CPU that entered the debugger, with
// the timeslice timeouts of every CPU named; "timeoutsdump" prints them.

#include "kmon/timeout_view.h"

#include <stdio.h>

#include "kern/kernel_clock.h"
#include "kern/thread.h"
#include "kern/timeout.h"
#include "kern/timeslice.h"
#include "kmon/kmon_input.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_settings.h"
#include "kmon/kmon_state.h"
#include "kmon/kmon_status.h"
#include "kmon/kobject_names.h"
#include "kmon/tcb_view.h"
#include "kmon/timeout_line.h"
#include "types/static_object.h"

namespace {

enum : unsigned { Line_size = 160, First_row = 2 };

// A negative current CPU falls back to CPU 0, so the result can be used as an index.
unsigned entry_cpu()
{
  Signed32 const c = kmon_state.current_cpu;
  return c < 0 ? 0 : unsigned(c);
}

// The CPU whose timeslice timeout t is, or -1.
int timeslice_cpu(Timeout const *t)
{
  // Timeouts carry no mark of their kind here, so the address is compared with the timeslice
  // timeout of each online CPU. The online test comes first, so other CPUs' objects are not looked
  // up.
  for (unsigned c = 0; c < Cpu_max; ++c)
    if (cpu_online(c) && t == &Timeslice_timeout::timeslice_timeout.cpu(c))
      return int(c);
  return -1;
}

// The timeout queue of the CPU as a list in bucket order.
class Timeout_walk
{
public:
  explicit Timeout_walk(unsigned cpu) : _q(Timeout_queue::timeout_queue.cpu(cpu)) {}

  // Counts n down over the buckets and returns the timeout at which it reaches 0, or null past the
  // end. The order is that of the buckets, not of expiry, and each call starts again from bucket
  // 0.
  Timeout *at(unsigned n) const
  {
    for (unsigned b = 0; b < Timeout_queue::Buckets; ++b)
      for (Timeout *t = _q.first(b); t; t = t->next_in_bucket())
        if (!n--)
          return t;
    return nullptr;
  }

  // Probes positions until at() gives null: with 3 timeouts at(3) is the first null, so n is 3.
  unsigned count() const
  {
    unsigned n = 0;
    while (at(n))
      ++n;
    return n;
  }

private:
  Timeout_queue const &_q;
};

// The thread a timeslice timeout belongs to at the stop, or null.
Thread *owner_of(Timeout const *t)
{
  int const cpu = timeslice_cpu(t);
  return cpu < 0 ? nullptr : dbg_thread_of_cpu(unsigned(cpu));
}

void print_line(Timeout const *t)
{
  int const cpu = timeslice_cpu(t);
  Thread *const owner = owner_of(t);
  // The kind comes from cpu and not from owner, because a timeslice timeout may have no thread;
  // timeout_line words that case differently.
  Kmon_timeout_info const info = {
    cpu >= 0, owner, reinterpret_cast<Address>(t), Signed64(t->expiry() - kernel_clock_us()),
    owner ? Kmon_kobject_names::name_of(owner) : nullptr,
  };
  char line[Line_size];
  Strbuf b = { line, sizeof(line) };
  line[0] = '\0';
  timeout_line(&b, info);
  fputs(line, stdout);
}

void print_header()
{
  char line[Line_size];
  Strbuf b = { line, sizeof(line) };
  line[0] = '\0';
  timeout_header(&b);
  fputs(line, stdout);
}

class Timeout_view
{
public:
  void run();

private:
  // Leaves out the header row and one row at the bottom: a height of 25 gives 22 rows.
  unsigned rows() const { return kmon_settings.height - 1 - First_row; }
  // Rows past the end of the queue are erased, as the page is drawn over the old one.
  void draw(Timeout_walk const &w) const
  {
    dbg_cursor(1, 1);
    print_header();
    for (unsigned i = 0; i < rows(); ++i)
      if (Timeout const *t = w.at(_top + i))
        print_line(t);
      else
        fputs("\033[K\n", stdout);
  }

  unsigned _top = 0, _cursor = 0;
};

void Timeout_view::run()
{
  dbg_clear_screen(1);
  for (;;)
    {
      // The queue is looked up and counted on each pass, so the limits below fit what is drawn.
      Timeout_walk const w(entry_cpu());
      unsigned const n = w.count();
      unsigned const last = n ? n - 1 : 0;
      // Pulls the cursor back onto the last timeout: with _top 10, _cursor 5 and last 12 it
      // becomes 2.
      if (_top + _cursor > last)
        _cursor = last > _top ? last - _top : 0;
      draw(w);
      dbg_status_line("timouts", "<CR>=select owner", nullptr);
      dbg_cursor(First_row + _cursor, 1);
      unsigned const line = _top + _cursor;
      // Keys choose an absolute line in the queue; the page is fitted to it after the switch.
      unsigned to = line;
      int const key = dbg_getkey();
      switch (key)
        {
        case Key_down: case 'j': to = line < last ? line + 1 : line; break;
        case Key_up: case 'k': to = line ? line - 1 : 0; break;
        case Key_page_down: case 'J': to = line + rows() < last ? line + rows() : last; break;
        case Key_page_up: case 'K': to = line > rows() ? line - rows() : 0; break;
        case Key_home: case 'H': to = 0; break;
        case Key_end: case 'L': to = last; break;
        case Key_cr:
        case Key_lf:
          // An empty queue has no timeout on this line, and a timeout that is no timeslice has no
          // owner; both pass null, which opens nothing.
          dbg_open_tcb(w.at(line) ? owner_of(w.at(line)) : nullptr);
          continue;
        default:
          if (dbg_leave_key(key))
            return;
          continue;
        }
      if (to < _top)
        _top = to;
      else if (to >= _top + rows())
        _top = to - rows() + 1;
      _cursor = to - _top;
    }
}

class Timeouts_module final : public Kmon_module
{
public:
  Timeouts_module() : Kmon_module("INFO") {}

  Action_code action(int id, void **, char const **, int *) override
  {
    if (id == Cmd_view)
      {
        Timeout_view().run();
        return Stay;
      }
    // The dump uses the same walk and line format as the view, but runs to the end of the queue
    // without paging.
    putchar('\n');
    print_header();
    Timeout_walk const w(entry_cpu());
    for (unsigned i = 0; Timeout const *t = w.at(i); ++i)
      print_line(t);
    return Stay;
  }

  int num_cmds() const override { return 2; }
  Cmd const *cmds() const override { return _cmds; }

private:
  enum : int { Cmd_view, Cmd_dump };
  static constexpr Cmd _cmds[2] = {
    { Cmd_view, "lt", "timeouts", "", "lt\tshow enqueued timeouts", nullptr },
    { Cmd_dump, nullptr, "timeoutsdump", "", nullptr, nullptr },
  };
};

Static_object<Timeouts_module> timeouts_module;

}

void kmon_init_timeout_view() { timeouts_module.construct(); }
