#pragma once
// Test-build scenario of a request run by the kernel thread: a thread hands
// a function to its CPU's kernel thread, which runs it on its own stack as
// soon as it is switched to, and the thread goes on afterwards.

#ifdef Q7_TEST_BUILD
// Runs the asking thread from the kernel thread and prints what was seen.
void test_kernel_request();
#endif
