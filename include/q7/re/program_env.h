#pragma once
// The program environment the start code found in the aux vector.

#include "q7/re/env.h"

// Null for a program started without one (those in the root task's place).
extern "C" Vorq::Env const *vorq_program_env(void);
