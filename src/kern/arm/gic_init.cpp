// Boot-time start of the board's GIC: its register frames in the kernel's
// device window, the chip and the interrupt manager from boot-time memory.

#include "kern/boot_alloc.h"
#include "kern/irq_mgr.h"
#include "kern/kmem_mmio.h"
#include "kern/panic.h"
#include "kern/arm/board.h"
#include "kern/arm/gic.h"
#include "kern/arm/gic_setup.h"

namespace {

enum : Mword
{
  Gicd_size = 0x10000,
  Gicc_size = 0x2000,
};

// Maps one register frame of the GIC; the boot cannot go on without it.
Address map_frame(Unsigned64 phys, Mword size)
{
  Address va = Kmem::mmio_remap(phys, size);
  if (!va)
    panic("GIC: cannot map registers at %08llx", phys);
  return va;
}

}

void gic_init()
{
  Address cpu_if = map_frame(Board::gicc_phys, Gicc_size);
  Address dist = map_frame(Board::gicd_phys, Gicd_size);
  Irq_mgr::mgr = gic_setup(dist, cpu_if, Boot_alloc::boot());
}
