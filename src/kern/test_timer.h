#pragma once
// Test-build scenarios of the time base: the timer interrupt ticking against
// the kernel clock, and the user clock code of the KIP against the kernel's.

#ifdef Q7_TEST_BUILD
// Takes timer ticks over a measured span and prints how many came.
void test_timer_ticks();
// Calls the KIP's clock routines twice, a delay apart, beside the kernel clock.
void test_kip_clock();
#endif
