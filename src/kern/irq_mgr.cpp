// The interrupt manager: from global interrupt numbers to chip pins.

#include "kern/irq_mgr.h"

#include "kern/irq_chip.h"

Irq_mgr *Irq_mgr::mgr;

bool Irq_mgr::gsi_attach(Irq_base *irq, Mword gsi, bool init)
{
  Chip_pin cp = chip(gsi);
  if (!cp.chip)
    return false;
  return cp.chip->attach(irq, cp.pin, init);
}

unsigned Irq_mgr_single_chip::nr_irqs() const
{
  return _chip->nr_pins();
}
