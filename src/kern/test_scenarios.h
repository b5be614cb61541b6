#pragma once
// Test builds of the kernel provoke failures at fixed points of the boot,
// chosen by a word of the kernel options that only test builds read, so the
// failure paths are tested on the real image without editing code.

enum class Test_point
{
  Before_console,   // first init entry: nothing can print yet
  Stage2,           // inside boot stage 2, before kernel main
  After_banner,     // kernel main, after the banner
  Kernel_thread,    // the boot CPU's kernel thread, before its init calls
  Idle,             // the kernel thread idles, nothing left to wake, no timeout armed: test builds end
};

#ifdef Q7_TEST_BUILD
void run_test_scenario(Test_point where);
#else
inline void run_test_scenario(Test_point) {}
#endif
