#pragma once
// What the root task's start-up learns once and the later parts read.

#include "cmdline.h"
#include "memory_import.h"
#include "q7/re/env.h"

namespace Kiv {

struct Start_state
{
  Addr kip = 0;
  bool mapdb_available = false;
  Addr initial_free_memory = 0;
  Addr user_space_start = 0;
  Addr user_space_end = 0;
  Start_options options;
};

extern Start_state start_state;

// The environment the pre-start publishes: log, factory and scheduler.
extern Vorq::Env kiv_env;

// The pre-start's heap page, which the page array must cover too.
extern Memory_range prestart_range;

// The root task's end: it says so, then waits for ever.
[[noreturn]] void kiv_exit(int code);

}
