#pragma once
// Test builds: user threads outside the root pager whose faults nobody
// handles: they end, and the system goes on; threads whose state flags
// change what their system calls do.

#ifdef Q7_TEST_BUILD
// Starts a thread that executes an undefined instruction and one that loads
// from an unmapped address, in a task of their own; prints their states once
// the kernel thread runs again.
void test_user_faults();
// Starts three threads, one plain, one with Thread_cancel and one with
// Thread_alien, that each make system call 1, then wait for themselves
// with a zero timeout and end on an undefined instruction; prints how each
// ended and what its wait reported.
void test_syscall_states();
#endif
