#pragma once
// Test builds: the second CPU enters the kernel debugger by itself, and the
// first, running on, is stopped by the debug IPI and runs the commands.

void test_kmon_entry_on_cpu1();
