#pragma once
// A hostile thread: it spends its budget of invocations on random and
// nearly right requests to the capabilities of its task and to empty
// slots, then sleeps.

#include "layout.h"

extern "C" void hostile_thread_main(Stress::Thread_state *state);
