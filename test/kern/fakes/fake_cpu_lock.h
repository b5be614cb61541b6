#pragma once
// The CPU lock of host tests: a flag, so tests choose whether "interrupts"
// are masked. Starts masked, as in the kernel paths under test.

extern bool fake_cpu_lock_masked;

// Runs once, as an interrupt would, the next time the lock is cleared.
extern void (*fake_irq_on_clear)();
