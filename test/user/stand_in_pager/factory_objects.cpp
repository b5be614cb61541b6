#include "factory_objects.h"

#include "object_calls.h"
#include "q7/cap_sel.h"
#include "q7/msgtag.h"
#include "q7/syscall.h"
#include "stand_in_io.h"
#include "kern/test_debug_svc.h"

// The new task's code: one page.
extern "C" char child_page[];
// The benchmark's server: one page; and its timing.
extern "C" char bench_echo_page[];


namespace Stand_in {

namespace {


enum : Mword
{
  Scheduler = 7,
  // Where the run's objects go.
  Factory = 0x40,
  Task = 0x41,
  Thread = 0x42,
  Gate = 0x43,
  Small_factory = 0x44,
  Probe = 0x45,
  Bench_task = 0x46,
  Bench_server = 0x47,
  Bench_gate = 0x48,
  Bench_local_server = 0x49,
  Bench_local_gate = 0x4a,
  Bench_remote_server = 0x4b,
  Bench_remote_gate = 0x4c,
  Own_utcbs = 0xffff0000,      // the root pager's UTCB page holds eight
  Utcb_size = 0x200,
  Second_utcb = Own_utcbs + Utcb_size,
  Factory_limit = 0x40000,
  // In the new task.
  Utcb_area = 0x10000000,
  Code_at = 0x20000000,
  Gate_in_task = 5,
  Gate_label = 0x40,
  Sel_open_wait = Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT,
  Sel_reply = Q7_CAP_SEL_REPLY | Q7_CAP_SEL_SEND,
  Cpu_0 = 1,                   // the CPU maps of Run_thread
  Cpu_1 = 2,
  Sched_info = 0,
  Prio = 1,
  Quantum_us = 10000,
};

enum : int
{
  Proto_gate = -10,
  Proto_thread = -12,
  Proto_scheduler = -14,
};

Mword mem_fpage(Mword addr, Mword order) { return (addr & ~Mword(0xfff)) | (order << 6) | 0x17; }

// Maps fpage of the own task into task at send base base.
Mword map_into(Mword task, Mword base, Mword fpage)
{
  Mword const words[3] = { 0, base, fpage };
  Mword const items[2] = { 1, obj_fpage(Own_task) };
  return call(task, message(Proto_task, words, 3, items, 1));
}

// Whether slot of task holds a capability: label 1 or 0.
Mword cap_info(Mword task, Mword slot)
{
  Mword const words[2] = { 2, slot << Q7_CAP_SEL_INDEX_SHIFT };
  return call(task, message(Proto_task, words, 2));
}

// The largest budget factory can still give a new factory: what it has
// left, less the size of one.
Mword free_quota(Mword factory)
{
  Mword lo = 0, hi = Factory_limit + 1;
  while (hi - lo > 1)
    {
      Mword const mid = lo + (hi - lo) / 2;
      if (create(factory, Probe, Proto_factory, 0, mid, 3) == q7_msgtag(0, 0, 1, 0))
        {
          lo = mid;
          drop(Probe);
        }
      else
        hi = mid;
    }
  return lo;
}

// A task with a UTCB area, a thread bound to it, started and placed on
// the CPU, and a gate to the own thread mapped into the task: the thread's
// call through the gate arrives here with the gate's label.
void run_with_a_thread()
{
  Line().text("objects: task=")
        .hex(create(Factory, Task, Proto_task, 0, mem_fpage(Utcb_area, 12), 3))
        .text(" area=").hex(utcb()[0])
        .text(" thread=").hex(create(Factory, Thread, Proto_thread))
        .text(" gate=").hex(create(Factory, Gate, Proto_gate, 0, Gate_label, 3, Own_thread));

  Line().text("objects: map page=").hex(map_into(Task, Code_at, mem_fpage(Mword(child_page), 12)))
        .text(" gate=").hex(map_into(Task, Gate_in_task << Q7_CAP_SEL_INDEX_SHIFT, obj_fpage(Gate)))
        .text(" info=").hex(cap_info(Task, Gate_in_task));

  Mword const bind[6] = { 0x200000, 0, 0, 0, 0, Utcb_area };
  Mword const task_item[2] = { 1, obj_fpage(Task) };
  Mword const bound = call(Thread, message(Proto_thread, bind, 6, task_item, 1));
  Mword const rebind = call(Thread, message(Proto_thread, bind, 6, task_item, 1));
  Mword const start[3] = { 1, Code_at, 0 };
  Mword const started = call(Thread, message(Proto_thread, start, 3));
  Line().text("objects: bind=").hex(bound).text(" again=").hex(rebind).text(" start=").hex(started)
        .text(" old ip=").hex(utcb()[1]);

  Mword const run[6] = { 1, 0, Cpu_0, Prio, Quantum_us, 0 };
  Mword const thread_item[2] = { 1, obj_fpage(Thread) };
  Line().text("objects: run=").hex(call(Scheduler, message(Proto_scheduler, run, 5, thread_item, 1)));
  Mword label = 0;
  Mword const got = invoke(Sel_open_wait, 0, &label);
  Line().text("objects: received tag=").hex(got)
        .text(" label=").hex(label).text(" word=").hex(utcb()[0])
        .text(" reply=").hex(invoke(Sel_reply, 0));

  Mword const unmap[4] = { 1, Unmap_self, mem_fpage(Code_at, 12), obj_fpage(Gate_in_task) };
  Line().text("objects: unmap=").hex(call(Task, message(Proto_task, unmap, 4)))
        .text(" info=").hex(cap_info(Task, Gate_in_task));
  Line().text("objects: drop gate=").hex(drop(Gate)).text(" task=").hex(drop(Task));
}

// The same objects without a thread, deleted again: the factory's free
// quota is where it was.
void run_quota()
{
  Mword const before = free_quota(Factory);
  Mword const made[2] = { create(Factory, Task, Proto_task, 0, mem_fpage(Utcb_area, 13), 3),
                          create(Factory, Gate, 0) };
  Mword const during = free_quota(Factory);
  Mword const mapped[2] = { map_into(Task, Code_at, mem_fpage(Mword(child_page), 12)),
                            map_into(Task, Gate_in_task << Q7_CAP_SEL_INDEX_SHIFT, obj_fpage(Gate)) };
  Mword const unmap[4] = { 1, Unmap_self, mem_fpage(Code_at, 12), obj_fpage(Gate_in_task) };
  Mword const unmapped = call(Task, message(Proto_task, unmap, 4));
  drop(Gate);
  drop(Task);
  Mword const after = free_quota(Factory);
  Line().text("objects: quota made=").hex(made[0]).text(" ").hex(made[1])
        .text(" mapped=").hex(mapped[0]).text(" ").hex(mapped[1]).text(" unmapped=").hex(unmapped)
        .text(" used=").hex(before - during).text(" back=").dec(before == after);

  // A factory too small for a task refuses it and keeps nothing.
  create(Factory, Small_factory, Proto_factory, 0, 0x1000, 3);
  Mword const small_before = free_quota(Small_factory);
  Mword const refused = create(Small_factory, Task, Proto_task, 0, 0, 3);
  Line().text("objects: too small=").hex(refused)
        .text(" back=").dec(small_before == free_quota(Small_factory))
        .text(" slot=").hex(cap_info(Own_task, Task));
  drop(Small_factory);
  Line().text("objects: all back=").dec(free_quota(Factory) == before);
}

// A thread bound to a task, both of the factory, started but deleted
// before it was ever placed on a CPU: the thread goes with its capability, the task with the thread's
// reference, and the factory's quota is where it was.
void run_thread_quota()
{
  Mword const before = free_quota(Factory);
  create(Factory, Task, Proto_task, 0, mem_fpage(Utcb_area, 13), 3);
  create(Factory, Thread, Proto_thread);
  Mword const bind[6] = { 0x200000, 0, 0, 0, 0, Utcb_area };
  Mword const task_item[2] = { 1, obj_fpage(Task) };
  Mword const bound = call(Thread, message(Proto_thread, bind, 6, task_item, 1));
  Mword const start[3] = { 1, Code_at, 0 };
  Mword const started = call(Thread, message(Proto_thread, start, 3));
  Mword const during = free_quota(Factory);
  drop(Task);
  Mword const with_thread = free_quota(Factory);
  drop(Thread);
  Line().text("objects: thread bound=").hex(bound).text(" started=").hex(started).text(" kept task=").dec(with_thread == during)
        .text(" back=").dec(free_quota(Factory) == before);
}

}

bool second_cpu_online()
{
  Mword const info[2] = { Sched_info, 0 };
  call(Scheduler, message(Proto_scheduler, info, 2));
  return utcb()[0] & Cpu_1;
}

Mword run_thread(Mword thread, Mword prio, Mword cpus)
{
  Mword const run[6] = { 1, 0, cpus, prio, Quantum_us, 0 };
  Mword const thread_item[2] = { 1, obj_fpage(thread) };
  return call(Scheduler, message(Proto_scheduler, run, 5, thread_item, 1));
}

namespace {

// A thread of task (its UTCB at utcb) started at ip and run on a CPU of
// the map cpus.
void start_thread(Mword task, Mword thread, Mword utcb_at, Mword ip, Mword cpus = Cpu_0)
{
  create(Root_factory, thread, Proto_thread);
  Mword const bind[6] = { 0x200000, 0, 0, 0, 0, utcb_at };
  Mword const task_item[2] = { 1, obj_fpage(task) };
  call(thread, message(Proto_thread, bind, 6, task_item, 1));
  Mword const start[3] = { 1, ip, 0 };
  call(thread, message(Proto_thread, start, 3));
  run_thread(thread, Prio, cpus);
}

// The same with a gate to it in gate_slot.
void start_server(Mword task, Mword thread, Mword utcb_at, Mword ip, Mword gate_slot,
                  Mword cpus = Cpu_0)
{
  start_thread(task, thread, utcb_at, ip, cpus);
  create(Root_factory, gate_slot, Proto_gate, 0, Gate_label, 3, thread);
}

void mark_instructions() { asm volatile("svc %[nr]" : : [nr] "i"(TEST_SVC_MARK) : "memory"); }

Mword instructions_since_mark()
{
  register Mword r0 asm("r0");
  asm volatile("svc %[nr]" : "=r"(r0) : [nr] "i"(TEST_SVC_READ) : "memory");
  return r0;
}

// A task with a UTCB area made through the root factory and deleted with
// its last capability; the instructions of both, the mark and the read
// not counted. The first round fills the kernel's slab caches, as any
// long-running system has them.
Mword task_create_destroy_instructions()
{
  Mword spent = 0;
  for (int round = 0; round < 2; ++round)
    {
      mark_instructions();
      Mword const empty = instructions_since_mark();
      mark_instructions();
      create(Root_factory, Bench_task, Proto_task, 0, mem_fpage(Utcb_area, 12), 3);
      drop(Bench_task);
      spent = instructions_since_mark() - empty;
    }
  return spent;
}

// The first call of the measurement waits for the server to come to its
// open wait.
Mword round_trip(Mword gate) { return round_trip_instructions(q7_cap_sel(gate, Q7_CAP_OP_CALL), 0); }

// The move of thread, waiting in its open wait on the second CPU, to the
// first, until the scheduler object answers: the second round, after a
// first that brought both CPUs' caches of the path in; each round moves it
// back afterwards.
Mword migration_instructions(Mword thread)
{
  Mword spent = 0;
  for (int round = 0; round < 2; ++round)
    {
      mark_instructions();
      Mword const empty = instructions_since_mark();
      mark_instructions();
      run_thread(thread, Prio, Cpu_0);
      spent = instructions_since_mark() - empty;
      run_thread(thread, Prio, Cpu_1);
    }
  return spent;
}

// A call and its reply between a thread of this CPU and a server on the
// second, and the move of that server between the CPUs.
void bench_across_cpus()
{
  start_server(Bench_task, Bench_remote_server, Utcb_area + Utcb_size, Code_at, Bench_remote_gate,
               Cpu_1);
  Line().text("bench: ipc_call_reply_cross_cpu_instructions ").dec(round_trip(Bench_remote_gate));
  Line().text("bench: thread_migration_instructions ").dec(migration_instructions(Bench_remote_server));
}

}

void bench_ipc()
{
  Line().text("bench: task_create_destroy_instructions ").dec(task_create_destroy_instructions());
  create(Root_factory, Bench_task, Proto_task, 0, mem_fpage(Utcb_area, 12), 3);
  map_into(Bench_task, Code_at, mem_fpage(Mword(bench_echo_page), 12));
  start_server(Bench_task, Bench_server, Utcb_area, Code_at, Bench_gate);
  start_server(Own_task, Bench_local_server, Second_utcb, Mword(bench_echo_page), Bench_local_gate);
  Line().text("bench: ipc_call_reply_two_tasks_instructions ").dec(round_trip(Bench_gate));
  Line().text("bench: ipc_call_reply_one_task_instructions ").dec(round_trip(Bench_local_gate));
  if (second_cpu_online())
    bench_across_cpus();
}

void start_own_thread(Mword thread, Mword ip, unsigned utcb_index)
{
  start_thread(Own_task, thread, Own_utcbs + utcb_index * Utcb_size, ip);
}

void check_factory_objects()
{
  Line().text("objects: factory=").hex(create(Root_factory, Factory, Proto_factory, 0,
                                              Factory_limit, 3));
  run_quota();
  run_thread_quota();
  run_with_a_thread();
}

}
