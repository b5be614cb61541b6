#pragma once
// The stack printer of the program: libunwind's remote walk over the dying
// program's region map, with the files that back it mapped once for the
// server's lifetime.

#include "request_runner.h"

void print_stack(q7_exc_regs *state, Q7::Cap region_map, Remote_read read, Q7::Cap remote_access);
