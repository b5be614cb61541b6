#pragma once
// The end of the loader's task: the exit status to the parent, which tears
// the task down.

#include "q7/ipc.h"

namespace Rilo {

// Sends the exit signal to parent (when valid) and blocks for ever.
[[noreturn]] void exit_through_parent(Q7::Cap parent, int status);

}
