/*
 * Adds two debugger commands that print and return without opening a view. "M" reads the cycle
 * counter, then the event counters in turn, through Perf_cnt and shows each in hex and decimal;
 * "C" prints a notice and reports an error. Neither module object exists until
 * kmon_init_perf_commands() constructs it in its static storage.
 */
#include "kmon/perf_commands.h"

#include <stdio.h>

#include "kern/arm/perf_cnt.h"
#include "kmon/kmon_module.h"
#include "types/static_object.h"

namespace {

typedef unsigned long ul;

enum : int { Shown_counters = 8 };

class Monperf_module final : public Kmon_module
{
public:
  Monperf_module() : Kmon_module("INFO") {}

  Action_code action(int, void **, char const **, int *) override
  {
    putchar('\n');
    // The counter is 32 bits wide; the high word is always 0.
    ul const cycles = ul(Perf_cnt::read_cycle_counter());
    printf("Cycle counter: %08lx / %10lu\n", cycles, cycles);
    for (int n = 0; n < Shown_counters; ++n)
      {
        // Read once into v, so that the hex and the decimal column show the same sample even if
        // the counter is running.
        ul const v = Perf_cnt::read_counter(n);
        printf("Event counter %d, type=%03d: %08lx / %10lu\n", n, int(Perf_cnt::event_type(n)), v, v);
      }
    return Stay;
  }
  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  static constexpr Cmd _cmds[1] = {
    { 0, "M", "monperf", "", "M\tPerformance monitor events", nullptr },
  };
};

class Counters_module final : public Kmon_module
{
public:
  Counters_module() : Kmon_module("MONITORING") {}

  Action_code action(int, void **, char const **, int *) override
  {
    puts(" accounting disabled");
    return Error;
  }
  int num_cmds() const override { return 1; }
  Cmd const *cmds() const override { return _cmds; }

private:
  static inline char _letter = 0;
  static constexpr Cmd _cmds[1] = {
    { 0, "C", "cnt", "%c", "C{l|r}\tshow/reset kernel event counters", &_letter },
  };
};

Static_object<Monperf_module> monperf_module;
Static_object<Counters_module> counters_module;

}

void kmon_init_perf_commands()
{
  monperf_module.construct();
  counters_module.construct();
}
