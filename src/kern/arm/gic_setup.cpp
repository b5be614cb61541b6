// The board's interrupt manager and its GIC in boot-time memory: the manager,
// the chip, its register frames and its pin table are allocated once at boot
// and never freed.

#include "kern/arm/gic_setup.h"

#include <stdio.h>

#include "kern/assert.h"
#include "kern/boot_alloc.h"
#include "kern/irq_mgr.h"
#include "kern/panic.h"
#include "kern/arm/gic.h"
#include "kern/arm/vectors.h"
#include "types/placement_new.h"

namespace {

// The single-chip manager with the GIC it embeds and the chip's frames.
struct Gic_mgr_block
{
  Gic_mgr_block(Address dist, Address cpu_if)
  : dist_io(dist), cpu_if_io(cpu_if), gic(dist_io, cpu_if_io), mgr(&gic)
  {}

  Gic_mmio dist_io, cpu_if_io;
  Gic_v2 gic;
  Irq_mgr_single_chip mgr;
};

Gic *primary;

// bytes of zeroed boot-time memory; the boot cannot go on without them.
void *boot_mem(Boot_alloc *mem, Mword bytes, char const *what)
{
  void *p = mem->alloc(bytes);
  if (!p)
    panic("GIC: cannot allocate %s (%lu bytes)", what, (unsigned long)bytes);
  return p;
}

}

Irq_mgr *gic_setup(Address dist, Address cpu_if, Boot_alloc *mem)
{
  void *block_mem = boot_mem(mem, sizeof(Gic_mgr_block), "the interrupt manager");
  Gic_mgr_block *b = new (block_mem) Gic_mgr_block(dist, cpu_if);

  unsigned lines = b->gic.init_dist();
  Gic::entry_chip = &b->gic;
  set_irq_handler(Gic::irq_dispatch);
  printf("GIC: Number of IRQs available at this GIC: %d\n", int(lines));

  // One zero-filled entry per line: no line is reserved or bound yet.
  void *pins = boot_mem(mem, lines * sizeof(Mword), "the pin table");
  b->gic.init_pins(static_cast<Mword *>(pins), lines);
  b->gic.init_cpu(0, false);

  primary = &b->gic;
  return &b->mgr;
}

Gic *primary_gic()
{
  assert(primary);
  return primary;
}
