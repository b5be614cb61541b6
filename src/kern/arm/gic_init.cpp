// Boot-time construction of the board's GIC and of the interrupt manager.

#include <stdio.h>

#include "kern/irq_mgr.h"
#include "kern/kmem_mmio.h"
#include "kern/panic.h"
#include "kern/arm/gic.h"
#include "kern/arm/vectors.h"
#include "types/static_object.h"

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
  Gic_max_lines = 1024,     // what the type register can report
};

Static_object<Gic_mmio> gicd_io, gicc_io;
Static_object<Gic_v2> gic;
Static_object<Irq_mgr_single_chip> irq_mgr;
Mword gic_pins[Gic_max_lines];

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
  gicc_io.construct(cpu_if);
  gicd_io.construct(dist);
  Gic_v2 *g = gic.construct(*gicd_io.get(), *gicc_io.get());

  unsigned lines = g->init_dist();
  Gic::entry_chip = g;
  set_irq_handler(Gic::irq_dispatch);
  printf("GIC: Number of IRQs available at this GIC: %d\n", int(lines));
  g->init_pins(gic_pins, lines);
  g->init_cpu(0, false);
  Irq_mgr::mgr = irq_mgr.construct(g);
}

void gic_init_ap(unsigned cpu, bool resume)
{
  primary_gic()->init_cpu(cpu, resume);
}

Gic *primary_gic()
{
  return gic.get();
}
