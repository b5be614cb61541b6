#pragma once
// The part every user-visible interrupt object shares: an interrupt source
// that is also a kernel object, charged to a quota and taken from one slab.
// The interrupt-controller object binds it to a pin, a thread slot through
// the slot chip, or it stays on the default chip, where every chip call is
// harmless.

#include "kern/cpu_local.h"
#include "kern/irq_base.h"
#include "kern/irq_chip.h"
#include "kern/kobject.h"

class Ram_quota;

class Irq_object : public Irq_base, public Kobject
{
public:
  // The upstream argument of a handler run by a software trigger: no
  // interrupt was acknowledged at the controller, so none may be ended there.
  static void *const Software;

  bool user_controlled() const override { return true; }

  // Runs the handler as a software trigger.
  void trigger() { handler(this, Software); }

  // Leaves the pin or slot the object is bound to.
  void destroy(Reap_list *reap) override;

  // An element of the IRQ-object slab charged to quota, null when either
  // refuses (nothing stays charged).
  static void *alloc(Ram_quota *quota);
  // Gives an element and its charge back.
  static void free(void *p, Ram_quota *quota);
  // Builds the slab (once, at boot).
  static void init_slab();

  static Kobject_type_desc const type_desc;

protected:
  explicit Irq_object(Ram_quota *quota);

  // The pin's mask state and the chip agree: each changes only with the
  // flag's bit, and only the caller that flipped it calls the chip.
  void unmask_pin();
  void mask_pin();
  // At an interrupt: masks the pin if it is unmasked, and ends the
  // interrupt at the controller unless a software trigger raised it.
  void mask_and_ack_pin(void *upstream);
  void ack_pin(void *upstream);
  // Routes the pin's interrupts to CPU cpu (no-op on the software chips).
  void route_to(Cpu_number cpu) { chip->set_cpu(pin, cpu); }
  // Leaves the chip, with the CPU lock and _irq_lock held.
  void unbind_chip_locked();

  Ram_quota *const _q;
};
