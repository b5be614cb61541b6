// Boot-time start of the board's GIC: its register frames in the kernel's
// device window, the chip and the interrupt manager from boot-time memory.

#include "kern/boot_alloc.h"
#include "kern/irq_mgr.h"
#include "kern/kmem_mmio.h"
#include "kern/panic.h"
#include "kern/arm/gic.h"
#include "kern/arm/gic_setup.h"

namespace {

enum : Unsigned64
{
  Gicd_phys = 0x00a01000,   // distributor of the i.MX6UL
  Gicc_phys = 0x00a02000,   // CPU interface of the i.MX6UL
};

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
  Address cpu_if = map_frame(Gicc_phys, Gicc_size);
  Address dist = map_frame(Gicd_phys, Gicd_size);
  Irq_mgr::mgr = gic_setup(dist, cpu_if, Boot_alloc::boot());
}
