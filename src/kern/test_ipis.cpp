#ifdef Q7_TEST_BUILD

#include "kern/test_ipis.h"

#include <stdio.h>

#include "kern/context.h"
#include "kern/cpu_call.h"
#include "kern/cpu_lock.h"
#include "kern/ipi.h"
#include "kern/kernel_mode_thread.h"
#include "kern/test_ipc_tasks.h"
#include "kern/thread.h"
#include "kern/timer_tick.h"

using namespace Test_ipc;

namespace {

enum : Cpu_number { Other = 1 };
enum : unsigned { Timer_ipis = 3 };

Cpu_number volatile ran_on = Cpu_invalid;

bool stop_tick(Mword, Cpu_number const *cpu)
{
  ran_on = *cpu;
  Timer_tick::disable(*cpu);
  return false;
}

bool start_tick(Mword, Cpu_number const *cpu)
{
  Timer_tick::enable(*cpu);
  return false;
}

// Runs func on the other CPU and waits for it.
void call_other(Cpu_call::Func func)
{
  Cpu_call call(func, 0, false);
  call.post(Other);
}

[[noreturn]] void blocked_entry()
{
  for (;;)
    block_self();
}

void send_there(Ipi::Kind kind)
{
  Cpu_lock_guard irqs;
  Ipi::send(Other, kind);
}

Unsigned32 consumed_there()
{
  return Unsigned32(Context::kernel_context.cpu(Other)->consumed_time());
}

Unsigned32 received_there(Ipi::Kind kind)
{
  return __atomic_load_n(&Ipi::counts.cpu(Other).received[Ipi::index(kind)], __ATOMIC_RELAXED);
}

void print_counts(Cpu_number cpu, Ipi::Counts const &before)
{
  Ipi::Counts const &now = Ipi::counts.cpu(cpu);
  auto sent = [&](Ipi::Kind k) { return unsigned(now.sent[Ipi::index(k)] - before.sent[Ipi::index(k)]); };
  auto rcvd = [&](Ipi::Kind k)
  { return unsigned(now.received[Ipi::index(k)] - before.received[Ipi::index(k)]); };
  printf("ipi: CPU%u sent request %u global %u debug %u, received request %u global %u debug %u\n",
         unsigned(cpu), sent(Ipi::Request), sent(Ipi::Global_request), sent(Ipi::Debug),
         rcvd(Ipi::Request), rcvd(Ipi::Global_request), rcvd(Ipi::Debug));
}

}

// A cross-CPU call stops the other CPU's tick, so that only the timer IPIs
// charge its idle kernel thread; a thread moved there takes one request
// IPI; the debug IPI, without a debugger, comes back at once. Both CPUs'
// counts of what was sent and received move by exactly that.
void test_ipis()
{
  Thread *const mover = create_kernel_mode_thread(blocked_entry, 1);
  Ipi::Counts const before[2] = { Ipi::counts.cpu(0), Ipi::counts.cpu(Other) };

  call_other(stop_tick);
  Unsigned32 const idle_before = consumed_there();
  for (unsigned i = 1; i <= Timer_ipis; ++i)
    {
      send_there(Ipi::Timer);
      wait_until([idle_before, i] { return consumed_there() == idle_before + i * Timer_tick::Tick_us; });
    }

  move_to(mover, Other);

  Unsigned32 const debug_before = received_there(Ipi::Debug);
  send_there(Ipi::Debug);
  wait_until([debug_before] { return received_there(Ipi::Debug) != debug_before; });

  Unsigned32 const idle_after = consumed_there();
  call_other(start_tick);
  printf("ipi: the call ran on CPU%u; %u timer IPIs charged %u us there with its tick off\n",
         unsigned(ran_on), Timer_ipis, unsigned(idle_after - idle_before));
  print_counts(0, before[0]);
  print_counts(Other, before[1]);
}

#endif
