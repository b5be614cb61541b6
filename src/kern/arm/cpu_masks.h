#pragma once
// The CPU bit masks (bit n = CPU n): CPUs online and CPUs present. The boot
// CPU sets its bits in Cpu::init; secondary CPUs are added as they start.

#include "types/types.h"

extern Mword cpu_online_mask;
extern Mword cpu_present_mask;
