#pragma once
// Test-build scenarios of the scheduler on the board: two user threads
// share the CPU by the tick, and the kernel thread runs again only when
// both have blocked; in their own tasks each sees only its own memory; as
// guests each keeps its own lower-mode registers.

#ifdef Q7_TEST_BUILD
// Starts both threads from the kernel thread, returns once both blocked and
// prints the order in which they ran.
void test_tick_threads();
// Starts a thread in each of two tasks that read the same address, returns
// once both blocked and prints what they read.
void test_space_threads();
// Starts two guest threads of one task that keep their lower-mode banked
// registers and PL1 thread ID; prints what they read back.
void test_guest_threads();
#endif
