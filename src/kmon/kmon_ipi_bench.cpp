// "k b": round trips of calls between the CPUs, each call posted to a CPU
// that waits in the debugger's service loop.

#include "kmon/kmon_info.h"

#include <stdio.h>

#include "kern/cpu_local.h"
#include "kern/kernel_clock.h"
#include "kern/serial_esc.h"
#include "kern/arm/sysreg.h"
#include "kmon/kmon_state.h"
#include "types/static_object.h"

namespace {

enum : unsigned { Warm_up = 4, Measured = 8 };

volatile unsigned call_count;

void count_call(Mword, unsigned *)
{
  __atomic_fetch_add(&call_count, 1, __ATOMIC_SEQ_CST);
}

// Runs on CPU i: twelve calls to CPU j; the measured part's time per call.
struct Row_cell
{
  unsigned target;
  Unsigned64 result;
};

void measure_from(Mword arg, unsigned *)
{
  Row_cell *cell = reinterpret_cast<Row_cell *>(arg);
  for (unsigned n = 0; n < Warm_up; ++n)
    dbg_call_on_waiting_cpu(cell->target, 0, count_call, true);
  Unsigned64 const start = kernel_clock_us();
  for (unsigned n = 0; n < Measured; ++n)
    dbg_call_on_waiting_cpu(cell->target, 0, count_call, true);
  cell->result = (kernel_clock_us() - start) / Measured;
}

class Ipi_bench_page final : public Kmon_info_page
{
public:
  Ipi_bench_page() : Kmon_info_page('b', "Benchmark privileged instructions") {}

  void show() override
  {
    if (serial_esc_mode == Serial_esc_irq)
      {
        puts("Serial IRQ enabled, cannot perform MP benchmark");
        return;
      }
    puts("IPI round-trips:");
    for (unsigned i = 0; i < Cpu_max; ++i)
      if (cpu_online(i))
        row(i);
  }

private:
  static void row(unsigned i)
  {
    printf("l%2u: ", i);
    for (unsigned j = 0; j < Cpu_max; ++j)
      {
        if (!cpu_online(j))
          continue;
        if (i == j)
          {
            printf(" %2u:%8s", j, "X");
            continue;
          }
        call_count = 0;
        Row_cell cell = { j, 0 };
        // CPU i makes the calls itself, by a call posted to it.
        dbg_call_on_waiting_cpu(i, reinterpret_cast<Mword>(&cell), measure_from, true);
        printf(" %2u:%8llu", j, (unsigned long long)cell.result);
        if (call_count != Warm_up + Measured)
          printf("\nCounter mismatch: cnt=%d v %d\n", int(call_count), int(Warm_up + Measured));
      }
    putchar('\n');
  }
};

Static_object<Ipi_bench_page> ipi_bench_page;

}

void kmon_init_ipi_bench_page()
{
  ipi_bench_page.construct();
}
