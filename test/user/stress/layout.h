#pragma once
// Where the stress program keeps things, shared by the driver and the
// hostile threads: the driver's image, the code the hostile tasks run, the
// memory of each task, and the capability slots the driver fills in each
// task. The hostile tasks see their code and memory at the driver's own
// addresses, so a pointer means the same on both sides.

#include "stand_in_io.h"

namespace Stress {

using Stand_in::utcb;

enum : Mword
{
  Page = 0x1000,
  Max_tasks = 4,
  Threads_per_task = 4,

  // The hostile code: one 64-KB flexpage, mapped read and execute only.
  Hostile_code = 0x80300000,
  Hostile_code_order = 16,
  // Each task's memory: a page per thread (its state at the start, its
  // stack at the end) and scratch pages the threads map about.
  Task_areas = 0x80400000,
  Task_area_order = 15,
  Task_area_size = 1u << Task_area_order,
  Scratch_page = Threads_per_task,        // the first page after the threads'
  // In each hostile task: the UTCB page (eight UTCBs of 512 bytes) and a
  // window the threads map pages into.
  Utcb_area = 0x10000000,
  Utcb_size = 0x200,
  Play_window = 0x40000000,
  Play_window_order = 22,

  // Capability slots of a hostile task.
  C_task = 1,
  C_factory = 2,
  C_first_thread = 3,                     // one per thread
  C_first_gate = 8,                       // a gate to each of its threads
  C_neighbour_gate = 12,                  // a gate to the next task's first thread
  C_neighbour_task = 13,                  // the next task itself
  C_created = 0x20,                       // where its own creations go
  C_created_order = 5,                    // 32 slots
};

// What the driver tells a hostile thread and what the thread reports,
// at the base of the thread's page. The thread writes only done, finished
// and kind; another task may map its page elsewhere and scribble on it,
// so the driver trusts none of it beyond the budget.
struct Thread_state
{
  Mword seed;
  Mword budget;             // invocations to issue
  Mword task;               // its task's index
  volatile Mword done;      // invocations issued so far
  volatile Mword finished;  // 1 once the budget is spent
  volatile Mword kind;      // the kind of its last call (Hostile::one_call)
};

inline Mword task_area(Mword task) { return Task_areas + task * Task_area_size; }

inline Thread_state *thread_state(Mword task, Mword thread)
{
  return reinterpret_cast<Thread_state *>(task_area(task) + thread * Page);
}

}
