#pragma once
// The end of a program through its parent (protocol 0x4002): the exit
// signal, which the parent answers by tearing the task down.

#include "q7/ipc.h"

namespace Vorq {

// Sends the exit signal with status to parent, when it is valid; the
// parent does not answer, so a return means there was none to ask.
void signal_parent_exit(Q7::Cap parent, int status);

}
