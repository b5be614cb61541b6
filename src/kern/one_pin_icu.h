#pragma once
// The interrupt-controller protocol (label -1) of the static objects that
// carry one software interrupt pin: the kernel log, whose pin fires when keys
// arrive, and the scheduler, whose pin fires when a CPU comes online. The
// object is itself the pin's chip; the IRQ object bound to pin 0 is the one
// the kernel triggers.

#include "kern/irq_base.h"
#include "kern/irq_chip.h"
#include "kern/icu_protocol.h"
#include "types/types.h"

class Task;

class One_pin_icu final : public Irq_chip_soft
{
public:
  using enum Icu_protocol::Opcode;

  // The request of caller: its tag and words (the UTCB) in, reply words to
  // out; returns the reply tag.
  Mword invoke(Task *caller, Mword tag, Mword *in, Mword *out);

  // Leaves pin 0 empty when irq is the object bound there.
  void unbind(Irq_base *irq) override;

  // The object the kernel triggers, or null.
  Irq_base *bound_irq = nullptr;

private:
  // 1 from the moment a bind takes the pin until its object leaves it.
  Mword _taken = 0;

  Mword bind(Task *caller, Mword tag, Mword *in);
  Mword unbind(Task *caller, Mword tag, Mword *in);
  void set_masked(Mword tag, Mword const *in, bool masked);
  Mword set_pin_mode(Mword tag, Mword const *in);
};
