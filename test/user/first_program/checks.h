#pragma once
// The first program's checks: what it was started with, and the root
// task's protocols as their first client. Each prints its findings as
// "stand-in: " lines, which the system test compares.

#include "q7/re/env.h"

namespace First {

// The next capability slot of the program's own, from the environment's
// first free slot on (init_slots first).
void init_slots(Vorq::Env const *env);
q7_umword_t new_slot();

void check_start(int argc, char **argv, char **envp, Vorq::Env const *env);
void check_memory(Vorq::Env const *env);
void check_clients(Vorq::Env const *env);
// The instructions of a two-step name-space query (benchmark builds).
unsigned long time_two_step_query(Vorq::Env const *env);

// The capability the table of named capabilities holds for name.
q7_umword_t named_cap(Vorq::Env const *env, char const *name);

}
