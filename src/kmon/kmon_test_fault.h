#pragma once
// Test builds only: a hidden command that faults, for the system test of
// a trap inside the debugger.

void kmon_init_test_fault();
