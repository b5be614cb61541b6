#pragma once
// What differs between the boards the kernel is built for: where the
// devices the kernel drives lie and how the further CPUs are started. Each
// board has one file that defines these; the build links the file of the
// board it makes a kernel for.

#include "types/types.h"

namespace Board {

extern Unsigned64 const gicd_phys;   // GIC distributor
extern Unsigned64 const gicc_phys;   // GIC CPU interface
extern Unsigned64 const gich_phys;   // GIC virtual interface control
extern Unsigned64 const gicv_phys;   // GIC virtual CPU interface, which guests map
extern Unsigned64 const wdog1_phys;  // the watchdog that resets the board

// Starts the board's further CPUs at the physical address entry, each in
// HYP mode with its MMU off; returns how many it started.
unsigned start_app_cpus(Mword entry_phys);

}
