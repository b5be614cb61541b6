#pragma once
// The hint a polling loop gives the CPU between two tries.

#include "kern/arm/sysreg.h"

inline void spin_hint()
{
  Sysreg::yield();
}
