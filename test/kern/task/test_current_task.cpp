/*
 * Backs current_task() with one global, null until a test sets it.
 */
#include "test_current_task.h"

#include "kern/task.h"

namespace Test_current_task {
Task *task;
}

Task *current_task() { return Test_current_task::task; }
