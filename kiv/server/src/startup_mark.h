#pragma once
// The benchmark build times the start-up from the entry to the first wait;
// the others do nothing at either end.

extern "C" void root_task_prepare();

namespace Kiv {

// The start-up is done and the first wait comes next.
void startup_done();

}
