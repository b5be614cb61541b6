/*
 * Derives the current task from the running thread at each call.
 */
#include "kern/task.h"
#include "kern/thread.h"

Task *current_task() { return Thread::current_thread()->task(); }
