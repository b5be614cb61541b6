#pragma once
// Ending the emulator from a test build. Never used by a real-board build:
// the instruction is undefined on hardware.

#include "kern/arm/boot_layout.h"
#include "types/types.h"

enum Semihosting_exit_code : Mword
{
  Semihosting_done = 0,       // the test build reached the end of the boot
  Semihosting_parked = 3,     // a termination parked the CPU
  Semihosting_misplaced = BOOT_STUB_MISPLACED_EXIT,  // the image lies off the 2-MiB grid
};

[[noreturn]] void semihosting_exit(Mword code);
