#pragma once
// The CPU lock of host tests: a flag, so tests choose whether "interrupts"
// are masked. Starts masked, as in the kernel paths under test.

extern bool fake_cpu_lock_masked;
