#pragma once
// Readers of the coprocessor-15 registers that "k c" shows.

#include "types/types.h"

struct Kmon_cp15_reg
{
  char const *name;
  Mword (*read)();
};

extern Kmon_cp15_reg const kmon_cp15_regs[];
extern unsigned const kmon_cp15_count;
