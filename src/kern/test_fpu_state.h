#pragma once
// Test-build scenario of the FPU state transfer on the board: what
// Fpu::save_state took, Fpu::restore_state must bring back exactly.

#ifdef Q7_TEST_BUILD
// Saves a known register state, clobbers it, restores it and prints what
// came back.
void test_fpu_state();
#endif
