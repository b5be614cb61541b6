#pragma once
// The FPU of the host test: a unit in memory with its trap bit, FPEXC and
// registers, which the save and restore of the kernel move to and from a
// thread's state as the real ones move the hardware's.

#include "kern/arm/fpu.h"

struct Fake_fpu_unit
{
  bool trapped = true;        // HCPTR traps lower-mode (and kernel) access
  Mword fpexc = 0;
  Mword fpscr = 0;
  Mword fpinst = 0, fpinst2 = 0;
  Unsigned64 d[32] = {};
  unsigned saves = 0, restores = 0;
};

extern Fake_fpu_unit fake_fpu;
