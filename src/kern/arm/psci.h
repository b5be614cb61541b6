#pragma once
// The power-state coordination calls of the firmware, made by smc from HYP
// mode. On QEMU's i.MX7D board the emulator itself answers them.

#include "types/types.h"

namespace Psci {

enum : int
{
  Success = 0,
  Invalid_parameters = -2,
  Already_on = -4,
};

// Powers the core with affinity target (MPIDR's affinity fields) on at the
// physical address entry, with context in r0; the firmware's result.
int cpu_on(Mword target, Mword entry, Mword context);

}
