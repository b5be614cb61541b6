#pragma once
// Test builds: user threads outside the root pager whose faults nobody
// handles: they end, and the system goes on.

#ifdef Q7_TEST_BUILD
// Starts a thread that executes an undefined instruction and one that loads
// from an unmapped address, in a task of their own; prints their states once
// the kernel thread runs again.
void test_user_faults();
#endif
