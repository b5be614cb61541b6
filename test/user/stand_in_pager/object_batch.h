#pragma once
// A batch of kernel objects that a stand-in program creates through its
// factory and deletes again by unmapping them from its own task.

#include "stand_in_io.h"

namespace Stand_in {

// Creates tasks and IPC gates into slots 0x40 to 0x4f, unmaps them, waits
// for their grace period and reports the kernel memory free before and
// after, prefixed with who.
void create_and_delete_batch(char const *who);

}
