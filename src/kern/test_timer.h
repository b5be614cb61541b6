#pragma once
// Test-build scenarios of the time base and the interrupt entry: the timer
// interrupt ticking against the kernel clock, an interrupt taken from kernel
// code, and the user clock code of the KIP against the kernel's.

#ifdef Q7_TEST_BUILD
// Takes timer ticks over a measured span and prints how many came.
void test_timer_ticks();
// Counts the scheduling ticks over 10 s of the clock, some of them held up.
void test_tick_drift();
// Takes an interrupt in kernel code and prints what it changed of r0-r12,
// lr and the flags.
void test_irq_keeps_registers();
// Calls the KIP's clock routines twice, a delay apart, beside the kernel clock.
void test_kip_clock();
#endif
