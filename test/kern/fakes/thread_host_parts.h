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

}
