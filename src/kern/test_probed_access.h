#pragma once
// Test builds: a kernel access that faults while the running thread's
// user-access probe is set.

#ifdef Q7_TEST_BUILD
// Loads from an unmapped address with the probe set and prints what the
// load left in its register.
void test_probed_access();
#endif
