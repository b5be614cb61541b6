#pragma once
// Test-build scenario of Switch_lock helping with the real context switch:
// a higher-priority thread that finds the lock taken runs the holder on its
// own time until the holder lets go, and then takes the lock.

#ifdef Q7_TEST_BUILD
// Runs both threads from the kernel thread and prints what each saw.
void test_lock_helping();
#endif
