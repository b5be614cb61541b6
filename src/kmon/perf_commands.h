#pragma once
// "M", the performance monitor's counters, and "C", the kernel event
// counters (the kernel counts none).

void kmon_init_perf_commands();
