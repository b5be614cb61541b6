#pragma once
// Giving up a capability the server received: out of its own task, and its
// slot back to the program's allocator.

#include "q7/ipc.h"

void give_up_cap(Q7::Cap c, q7_utcb *u);
