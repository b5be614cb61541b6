// The stress program's driver: it runs in the root pager's place of a test
// build and, round by round, makes hostile tasks through the factory, maps
// them their code, memory and capabilities, starts their threads below its
// own priority, waits until none of them gets anywhere any more, deletes
// everything and starts over until the invocations are spent. The kernel
// must survive it all and give back every byte it took.

#include "driver_calls.h"
#include "hostile_thread.h"
#include "layout.h"
#include "q7/cap_sel.h"
#include "q7/fpage.h"
#include "regressions.h"
#include "rng.h"

using Stand_in::Line;
using namespace Stress;

extern "C" {
void stress_main();
void hostile_entry();
void keeper_spin();
}

// Written by the image tool: the test scenario (61 replays the inputs that
// found faults instead of the random run), the seed (0 takes the
// default) and the invocations to issue (0 takes the short run's).
__attribute__((section(".test_scenario"), used)) volatile Mword test_scenario;
__attribute__((section(".stress_params"), used)) volatile Mword stress_params[2];

// The hostile tasks' memory, touched by the driver before it maps it out.
__attribute__((section(".task_areas"), used)) Mword task_areas[Max_tasks * Task_area_size / sizeof(Mword)];

namespace {

enum : Mword
{
  Default_seed = 0x5eed,
  Default_invocations = 20000,
  Budget_per_thread = 1000,
  // The driver's slots for the objects of a round: 32 per task.
  Round_slots = 0x100,
  Round_slots_order = 8,
  Slots_per_task = 0x20,
  D_task = 0,
  D_factory = 1,
  D_first_thread = 2,
  D_first_gate = 8,
  D_neighbour_gate = 12,
  Task_quota = 0x40000,        // what each task's factory may hand out
  Driver_prio = 100,
  Driver_cpu = 0,
  Keeper_prio = 1,             // below every hostile thread
  First_hostile_prio = 2,
  Keeper_slot = 0x80,
  Keeper_utcb = 0xffff0200,    // the root pager's UTCB page holds eight
  Counter_per_ms = 62500,
  Quiet_ms = 10,               // a round ends when no thread got anywhere for this long
  Round_limit_ms = 2000,
  Early_end_ms = 8,
  Settle_ms = 200,             // kernel memory counts as settled when unchanged for this long
  Settle_limit_ms = 2000,
  Max_idle_rounds = 3,
  Call_kinds = 16,             // the kinds of call a hostile thread draws from
  Regressions = 61,
};

Mword slot_of(Mword task, Mword what) { return Round_slots + task * Slots_per_task + what; }

Mword page_fpage(Mword addr, Mword order, Mword rights)
{
  return q7_mem_fpage(addr, order, rights);
}

// Makes task t with its factory, threads and gates, and maps them into it.
bool make_task(Mword t)
{
  bool ok = create(Root_factory, slot_of(t, D_factory), Proto_factory, 0, Task_quota, 3)
            && create(Root_factory, slot_of(t, D_task), Proto_task, 0,
                      page_fpage(Utcb_area, 12, Q7_FPAGE_RWX), 3);
  for (Mword k = 0; ok && k < Threads_per_task; ++k)
    ok = create(Root_factory, slot_of(t, D_first_thread + k), Proto_thread);
  if (!ok)
    return false;
  Mword const task = slot_of(t, D_task);
  // Code to read and run, memory to read and write.
  map_into(task, Hostile_code, page_fpage(Hostile_code, Hostile_code_order, 0x5));
  map_into(task, task_area(t), page_fpage(task_area(t), Task_area_order, 0x6));
  return true;
}

// The gates of task t and its capabilities from the driver's slots.
bool give_capabilities(Mword t, Mword tasks, Rng &rng)
{
  Mword const next = (t + 1) % tasks;
  bool ok = true;
  for (Mword k = 0; ok && k < Threads_per_task; ++k)
    ok = create(Root_factory, slot_of(t, D_first_gate + k), Proto_gate, 0, rng.next() & ~Mword(3), 3,
                slot_of(t, D_first_thread + k));
  ok = ok && create(Root_factory, slot_of(t, D_neighbour_gate), Proto_gate, 0, rng.next() & ~Mword(3), 3,
                    slot_of(next, D_first_thread));
  if (!ok)
    return false;
  struct { Mword from, to, count; } const caps[] = {
    { slot_of(t, D_task), C_task, 1 },
    { slot_of(t, D_factory), C_factory, 1 },
    { slot_of(t, D_first_thread), C_first_thread, Threads_per_task },
    { slot_of(t, D_first_gate), C_first_gate, Threads_per_task },
    { slot_of(t, D_neighbour_gate), C_neighbour_gate, 1 },
    { slot_of(next, D_task), C_neighbour_task, 1 },
  };
  for (auto const &c : caps)
    for (Mword i = 0; i < c.count; ++i)
      map_into(slot_of(t, D_task), (c.to + i) << Q7_CAP_SEL_INDEX_SHIFT,
               q7_obj_fpage((c.from + i) << Q7_CAP_SEL_INDEX_SHIFT, 0xf));
  return true;
}

// Every thread of the round gets its seed and budget before the first
// starts: a round cut short counts no state left by an earlier one.
void prepare_states(Mword tasks, Mword round_seed)
{
  for (Mword t = 0; t < tasks; ++t)
    for (Mword k = 0; k < Threads_per_task; ++k)
      {
        Thread_state *const s = thread_state(t, k);
        s->seed = mix_seed(round_seed, t * Threads_per_task + k);
        s->budget = Budget_per_thread;
        s->task = t;
        s->done = 0;
        s->finished = 0;
        s->kind = Call_kinds;
      }
}

// A task's threads take turns over the CPUs, so that on a board with two
// its threads invoke each other, and each other's objects, across them.
// Those placed on another CPU than the driver's run at once, while the
// driver starts the rest of the round: *racing tells from then on that a
// start may find its objects deleted.
Start start_threads(Mword t, Rng &rng, bool *racing)
{
  unsigned const cpus = online_cpus();
  for (Mword k = 0; k < Threads_per_task; ++k)
    {
      Mword const page = reinterpret_cast<Mword>(thread_state(t, k));
      unsigned const cpu = unsigned(k % cpus);
      Start const r = start_beside_hostiles(*racing, slot_of(t, D_first_thread + k), slot_of(t, D_task),
                                            Utcb_area + k * Utcb_size, reinterpret_cast<Mword>(hostile_entry),
                                            page + Page, First_hostile_prio + rng.below(3), cpu);
      if (r != Start::Started)
        return r;
      *racing = *racing || cpu != Driver_cpu;
    }
  return Start::Started;
}

struct Progress
{
  Mword done;
  Mword finished;
};


// Of the threads that did not finish: how many stopped in each kind of
// call (blocked for long, or ended), over all rounds.
Mword stopped_in[Call_kinds];

void count_stopped(Mword tasks)
{
  for (Mword t = 0; t < tasks; ++t)
    for (Mword k = 0; k < Threads_per_task; ++k)
      {
        Thread_state const *const s = thread_state(t, k);
        if (s->finished != 1 && s->kind < Call_kinds)
          ++stopped_in[s->kind];
      }
}

void report_stopped()
{
  Line line;
  line.text("stress: unfinished threads by the kind of their last call:");
  for (Mword k = 0; k < Call_kinds; ++k)
    line.text(" ").dec(stopped_in[k]);
}

// What the round's threads report, each at most its budget.
Progress progress(Mword tasks)
{
  Progress p = { 0, 0 };
  for (Mword t = 0; t < tasks; ++t)
    for (Mword k = 0; k < Threads_per_task; ++k)
      {
        Thread_state const *const s = thread_state(t, k);
        Mword const done = s->done;
        p.done += done < Budget_per_thread ? done : Budget_per_thread;
        p.finished += s->finished == 1;
      }
  return p;
}

// Looks at the hostile threads every millisecond until all are finished,
// none got anywhere for a while, or the round's time is up: a thread that
// runs away (its instruction pointer set into a loop) cannot keep the
// round from ending, as the driver's priority is above them all.
Progress wait_for_threads(Mword tasks, Mword limit_ms)
{
  Progress last = progress(tasks);
  unsigned long long const start = counter();
  unsigned long long quiet_since = start;
  while (last.finished < tasks * Threads_per_task
         && counter() - quiet_since < Quiet_ms * Counter_per_ms
         && counter() - start < limit_ms * Counter_per_ms)
    {
      sleep_ms(1);
      Progress const p = progress(tasks);
      if (p.done != last.done)
        quiet_since = counter();
      last = p;
    }
  return last;
}

// Kernel memory once no killed thread is left, it reached at least floor
// and it stopped changing: deleted objects go after a grace period, and a
// killed thread ends its kill on its own time, after what it was doing (a
// deletion it started tears down to the end; on two CPUs, where each page
// it unmaps flushes the TLBs of both, for well over the settling time).
Mword settled_kernel_memory(Mword floor = 0)
{
  unsigned long long const start = counter();
  Mword last = kernel_memory_free();
  unsigned long long since = counter();
  while ((dying_threads() || last < floor || counter() - since < Settle_ms * Counter_per_ms)
         && counter() - start < Settle_limit_ms * Counter_per_ms)
    {
      sleep_ms(1);
      Mword const now = kernel_memory_free();
      if (now != last)
        since = counter();
      last = now;
    }
  return last;
}

// Rounds whose threads deleted some of its objects before the driver had
// started them all: they ran with the threads started by then.
Mword cut_short_rounds;

// One round with the given seed; the invocations issued, or -1 when the
// set-up failed.
long run_round(Mword round_seed)
{
  Rng rng(round_seed);
  Mword const tasks = 2 + rng.below(Max_tasks - 1);
  bool ok = true;
  for (Mword t = 0; ok && t < tasks; ++t)
    ok = make_task(t);
  for (Mword t = 0; ok && t < tasks; ++t)
    ok = give_capabilities(t, tasks, rng);
  prepare_states(tasks, round_seed);
  Start started = ok ? Start::Started : Start::Failed;
  bool racing = false;
  for (Mword t = 0; started == Start::Started && t < tasks; ++t)
    started = start_threads(t, rng, &racing);
  ok = started != Start::Failed;
  cut_short_rounds += started == Start::Objects_gone;
  // Some rounds end early, their threads deleted in the middle of things.
  Mword const limit_ms = rng.one_in(4) ? 1 + rng.below(Early_end_ms) : Mword(Round_limit_ms);
  Progress const p = ok ? wait_for_threads(tasks, limit_ms) : Progress{ 0, 0 };
  count_stopped(tasks);
  delete_all(Round_slots, Round_slots_order);
  Line().text("stress: round tasks=").dec(tasks).text(" invocations=").dec(p.done)
        .text(" finished=").dec(p.finished).text(" kernel memory free=").dec(kernel_memory_free())
        .text(started == Start::Objects_gone ? " cut short" : "");
  return ok ? long(p.done) : -1;
}

void touch_task_areas()
{
  for (Mword i = 0; i < sizeof(task_areas) / sizeof(task_areas[0]); i += Page / sizeof(Mword))
    task_areas[i] = 0;
}

}

void stress_main()
{
  Mword const seed = stress_params[0] ? stress_params[0] : Default_seed;
  Mword const wanted = stress_params[1] ? stress_params[1] : Default_invocations;
  Line().text("stress: seed=").hex(seed).text(" invocations=").dec(wanted);
  touch_task_areas();
  set_prio(Own_thread, Driver_prio);
  if (!create(Root_factory, Keeper_slot, Proto_thread)
      || !start_thread(Keeper_slot, Own_task, Keeper_utcb, reinterpret_cast<Mword>(keeper_spin), 0,
                       Keeper_prio))
    {
      Line().text("stress: no keeper thread");
      return;
    }
  if (test_scenario == Regressions)
    {
      run_regressions();
      Line().text("stress: done");
      return;
    }
  Mword const before = settled_kernel_memory();

  // The first round leaves some kernel memory behind for good (the
  // driver's capability table grows, for one): each later one is checked
  // against the one before it, and a round that keeps memory is named.
  Mword total = 0, rounds = 0, idle_rounds = 0, baseline = 0, ms = 0, kept_rounds = 0;
  while (total < wanted && idle_rounds < Max_idle_rounds)
    {
      unsigned long long const start = counter();
      long const done = run_round(mix_seed(seed, rounds));
      // A round takes well below the counter's 32-bit span.
      ms += Mword(counter() - start) / Counter_per_ms;
      if (done < 0)
        {
          Line().text("stress: round ").dec(rounds).text(" could not set up its objects");
          return;
        }
      total += Mword(done);
      idle_rounds = done ? 0 : idle_rounds + 1;
      Mword const now = settled_kernel_memory(baseline);
      if (rounds && now != baseline)
        {
          Line().text("stress: round ").dec(rounds).text(" kept memory: free ").dec(now)
                .text(" instead of ").dec(baseline);
          ++kept_rounds;
        }
      baseline = now;
      ++rounds;
    }
  Mword const after = baseline;
  Line().text("stress: invocations=").dec(total).text(" rounds=").dec(rounds).text(" ms=").dec(ms)
        .text(" cut short=").dec(cut_short_rounds);
  report_stopped();
  Line().text("stress: kernel memory free before=").dec(before).text(" after=").dec(after)
        .text(" rounds that kept some=").dec(kept_rounds);
  Line().text("stress: done");
}
