#pragma once
// Creation of the board's GIC and of the interrupt manager over it.

#include "types/types.h"

class Boot_alloc;
class Irq_mgr;

// Builds the manager with its GIC over the register frames mapped at dist
// and cpu_if, everything in memory from mem: programs the distributor,
// installs the interrupt entry, creates the pin table and sets up the boot
// CPU's interface; the GIC becomes the primary chip. Returns the manager;
// panics when the memory cannot be had.
Irq_mgr *gic_setup(Address dist, Address cpu_if, Boot_alloc *mem);
