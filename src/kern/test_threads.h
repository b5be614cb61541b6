#pragma once
// Test-build scenario of the scheduler on the board: two user threads of one
// task share the CPU by the tick, and the kernel thread runs again only
// when both have blocked.

#ifdef Q7_TEST_BUILD
// Starts both threads from the kernel thread, returns once both blocked and
// prints the order in which they ran.
void test_tick_threads();
#endif
