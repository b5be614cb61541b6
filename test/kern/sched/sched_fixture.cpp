/*
 * Supplies host versions of the context switch, the clock and the inter-processor interrupt, and
 * the fixture that builds contexts around them. The switch entry points of Context end in
 * fake_switch_to, which logs the call, makes the target the running context, runs the one-time
 * hook and returns the programmed result. SetUp empties the queues before it creates and enqueues
 * the kernel thread, and the tests then read the outcome from fake_switch and the queues.
 */
#include "sched_fixture.h"

#include <new>

#include "../fakes/per_cpu_copies.h"
#include "sched_queues.h"
#include "kern/ipi.h"
#include "kern/kernel_clock.h"

// The per-CPU copies of CPUs 0 to 16 that the tests reach.
static testing::Environment *const per_cpu_copies =
    testing::AddGlobalTestEnvironment(new Per_cpu_test::All_copies(Timeslice_timeout::init_per_cpu));

Fake_switch fake_switch;
Unsigned64 fake_clock_us;

Unsigned64 kernel_clock_us() { return fake_clock_us; }

PER_CPU_DATA Cpu_local<Ipi::Counts> Ipi::counts;

void Ipi::raise(Cpu_number cpu, Kind kind)
{
  if (kind == Request)
    ++fake_switch.ipis[cpu];
}

// Switch stand-in for the host; see Fake_switch.
static Context::Switch_result fake_switch_to(Context *from, Context *t, Context::Switch_mode mode)
{
  fake_switch.calls.push_back({from, t, mode});
  // A refused switch is still logged, but the running context, the donor and the hook stay as they
  // were.
  if (fake_switch.result == Context::Not_switched)
    return Context::Not_switched;
  if (mode == Context::Helping)
    t->set_donor(from);
  else if (mode == Context::Own_time)
    t->set_donor(t);
  t->set_cpu(from->cpu());
  // As the switch does on arrival: the context left no longer executes.
  if (from->running_under_lock() == Context::Running_locked)
    from->set_running_under_lock(Context::Not_under_lock);
  host_current_context = t;
  // The hook is cleared before its body runs, because the body may switch again, for instance by
  // releasing a lock, and would otherwise start itself a second time.
  if (auto body = std::move(fake_switch.on_switch))
    {
      fake_switch.on_switch = nullptr;
      body(t);
    }
  return fake_switch.result;
}

Context::Switch_result Context::switch_to_locked(Context *t, Switch_mode mode)
{
  return fake_switch_to(this, t, mode);
}

Context::Switch_result Context::switch_exec(Context *t, Switch_mode mode)
{
  return fake_switch_to(this, t, mode);
}

Context::Switch_result Context::switch_direct(Context *t, Address)
{
  return fake_switch_to(this, t, Own_time);
}

Context::Switch_result Context::switch_plain(Context *t)
{
  return fake_switch_to(this, t, Own_time);
}

void Sched_fixture::SetUp()
{
  reset_sched_queues();
  fake_switch = Fake_switch();
  fake_clock_us = 0;
  // Enqueuing asserts that the CPU lock is held, so it is taken before the kernel thread is
  // queued.
  cpu_lock.lock();

  kernel_thread = make(0);
  kernel_thread->state_add(Thread_ready);
  Context::kernel_context.cpu(0) = kernel_thread;
  rq().enqueue(kernel_thread->sched(), false);
  run(kernel_thread);
}

void Sched_fixture::TearDown()
{
  host_current_context = nullptr;
  cpu_lock.clear();
  for (Cpu_number c = 1; c < Cpu_max; ++c)
    set_cpu_online(c, false);
}

Test_context *Sched_fixture::make(unsigned prio, Cpu_number cpu)
{
  contexts.emplace_back(new Test_context);
  Test_context *c = contexts.back().get();
  c->own_sched()->set_prio(prio);
  c->set_home_cpu(cpu);
  c->set_cpu(cpu);
  return c;
}

Test_context *Sched_fixture::make_ready(unsigned prio, Cpu_number cpu)
{
  Test_context *c = make(prio, cpu);
  c->state_add(Thread_ready);
  rq(cpu).enqueue(c->sched(), false);
  return c;
}
