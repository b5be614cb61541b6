#pragma once
// What threads and tasks need on the host besides the code under test: a
// quota without a limit, the kernel task, the hardware side of address spaces, and
// the entry code that only the board runs.

#include "kern/ram_quota.h"
#include "kern/task.h"

namespace Thread_host {

// The quota every test thread and task is charged to.
Ram_quota *quota();
// The kernel task, where new threads start.
Task *the_kernel_task();
// Takes o, an object a test made in its own memory and never deleted, out
// of the kernel-object registry, as its destructor would, before that memory
// goes: no object made later may link to freed memory.
void leave_registry(Kobject_dbg *o);
// Frees mem, the block of such a thread, which leaves the registry first.
void free_thread_block(void *mem);

}
