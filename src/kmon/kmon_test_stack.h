#pragma once
// The hidden command "stackuse" of the test builds: how deep the boot
// CPU's debugger stack has been used since the boot.

void kmon_init_test_stack();
