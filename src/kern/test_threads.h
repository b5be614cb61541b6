#pragma once
// Test-build scenarios of the scheduler on the board: two user threads
// share the CPU by the tick, and the kernel thread runs again only when
// both have blocked; in their own tasks each sees only its own memory.

#ifdef Q7_TEST_BUILD
// Starts both threads from the kernel thread, returns once both blocked and
// prints the order in which they ran.
void test_tick_threads();
// Starts a thread in each of two tasks that read the same address, returns
// once both blocked and prints what they read.
void test_space_threads();
#endif
