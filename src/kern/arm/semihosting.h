#pragma once
// Ending the emulator from a test build. Never used by a real-board build:
// the instruction is undefined on hardware.

#include "types/types.h"

enum Semihosting_exit_code : Mword
{
  Semihosting_done = 0,       // the test build reached the end of the boot
  Semihosting_parked = 3,     // a termination parked the CPU
};

[[noreturn]] void semihosting_exit(Mword code);
