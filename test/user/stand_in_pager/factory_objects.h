#pragma once
// The stand-in root pager's run through the factory: a factory of its own
// with a limit, and through it a task, a thread and a gate; the thread
// bound to the task and started, memory and the gate mapped into the task
// and unmapped again, the objects deleted, and the factory's free quota
// measured before and after.

#include "stand_in_io.h"

namespace Stand_in {

void check_factory_objects();

// The benchmark figures of a task created and deleted through the root
// factory, and of an empty call and reply through a gate to a thread of
// another task and to one of the stand-in's own task.
void bench_ipc();

// Starts a thread of the stand-in's own task at ip, made through the root
// factory into slot thread, with UTCB utcb_index of the stand-in's page
// (0 is the stand-in's, 1 the benchmark's local server's), at priority 1.
void start_own_thread(Mword thread, Mword ip, unsigned utcb_index);
// Places the thread in slot thread on a CPU of the map cpus (bit n for
// CPU n; the first CPU unless named) at priority prio with a quantum of
// 10 ms: the reply tag.
Mword run_thread(Mword thread, Mword prio, Mword cpus = 1);
// Whether the scheduler object counts a second CPU online.
bool second_cpu_online();

}
