#pragma once
// The interrupt-controller protocol (label -1) of the static objects that
// carry one software interrupt pin: the kernel log, whose pin fires when keys
// arrive, and the scheduler, whose pin fires when a CPU comes online. The
// object bound to pin 0 is the one the kernel triggers.

#include "kern/irq_base.h"
#include "kern/irq_chip.h"
#include "types/types.h"

class One_pin_icu
{
public:
  enum Opcode : Mword
  {
    Op_bind = 0,
    Op_unbind = 1,
    Op_info = 2,
    Op_msi_info = 3,
    Op_unmask = 4,
    Op_mask = 5,
    Op_set_mode = 6,
  };

  // The request's tag and words in, reply words to out; returns the reply tag.
  Mword invoke(Mword tag, Mword const *in, Mword *out);

  // The object the kernel triggers; stays null until IRQ objects can be bound.
  Irq_base *bound_irq = nullptr;

private:
  Mword bind_or_unbind(Mword tag);
  Mword set_mode(Mword tag, Mword const *in);

  Irq_chip_soft _chip;
};
