// Boot-time creation of the virtual GIC interface.

#include "kern/arm/vgic.h"

#include "kern/boot_alloc.h"
#include "kern/kmem_mmio.h"
#include "kern/panic.h"
#include "kern/arm/board.h"
#include "kern/arm/gic.h"
#include "types/placement_new.h"

namespace {
enum : Mword { Gich_size = 0x1000 };
}

// Builds the interface object in boot memory and publishes it in vgic; with a primary GIC above
// version 2, vgic stays null.
void Vgic::create()
{
  if (primary_gic()->version() > 2)
    return;

  Address const gich = Kmem::mmio_remap(Board::gich_phys, Gich_size);
  void *io_mem = Boot_alloc::boot()->alloc(sizeof(Gic_mmio));
  void *vgic_mem = Boot_alloc::boot()->alloc(sizeof(Vgic));
  if (!gich || !io_mem || !vgic_mem)
    panic("Vgic: cannot set up the virtual interface control");

  Vgic *v = new (vgic_mem) Vgic(new (io_mem) Gic_mmio(gich), Board::gicv_phys);
  vgic = v;
  // Clears control, Vmcr and active priorities, so nothing left from before boot reaches the first
  // guest.
  v->disable_at_creation();
}
