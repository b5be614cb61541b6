#pragma once
// Slots: a word inside an object (a thread's deletion IRQ, say) that holds
// the IRQ object raised when something happens to the owner. The slot is a
// pin of the slot chip, so that everything that moves an IRQ object away
// (another bind, its destroy) empties the slot without special cases.

#include "kern/irq_chip.h"

class Irq_slot_chip final : public Irq_chip_soft
{
public:
  // Binds irq to the empty slot: false when the slot is taken (irq stays
  // where it was, or, after losing a race for the slot, is unbound).
  static bool attach(Irq_base **slot, Irq_base *irq);
  // Unbinds whatever the slot holds.
  static void detach(Irq_base **slot);

  // Empties irq's slot if it still holds irq; irq's _irq_lock is held.
  void unbind(Irq_base *irq) override;
};

extern Irq_slot_chip irq_slot_chip;
