#pragma once
// The benchmark build times the start-up from the entry to the first wait,
// and the start of the init program up to the program's own entry, which
// reads the count; the others do nothing at either end.

extern "C" void root_task_prepare();

namespace Kiv {

// The start-up is done and the first wait comes next.
void startup_done();

// The init program's start begins.
void loader_start_mark();

// A started program's exit reached its parent: its whole life since the
// mark of its start.
void program_exit_mark();

}
