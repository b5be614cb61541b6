#pragma once
// Test-build scenarios of the scheduler on the board: two user threads
// share the CPU by the tick, and the kernel thread runs again only when
// both have blocked; in their own tasks each sees only its own memory; as
// guests each keeps its own lower-mode registers; on the FPU each keeps its
// own registers, and one without quota for them gets an exception.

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
// Starts two threads of one task that alternate on the FPU, each checking
// its own registers; prints what they read back.
void test_fpu_threads();
// Starts a thread whose quota has no room for an FPU state on an FPU
// instruction; prints how it ended.
void test_fpu_quota();
// Starts a thread that reads the VFP ID registers, which the kernel reads
// for it, then FPEXC, which it does not; prints what it read, how it ended
// and whether the unit it owned still has an owner.
void test_fpu_id_reads();
#endif
