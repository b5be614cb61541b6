// The pin table common to the chips that have one, and the software chip.

#include "kern/irq_chip.h"

#include "kern/irq_base.h"

Irq_chip_soft default_irq_chip;

bool Irq_chip_pins::take_pin(Mword pin, Mword expect, Mword irq)
{
  // Release: a CPU that finds the object in the pin finds it whole.
  return pin < _nr_pins
         && __atomic_compare_exchange_n(&_pins[pin], &expect, irq, false, __ATOMIC_RELEASE,
                                        __ATOMIC_RELAXED);
}

bool Irq_chip_pins::reserve(Mword pin)
{
  return take_pin(pin, 0, Reserved);
}

bool Irq_chip_pins::attach(Irq_base *irq, Mword pin, bool init)
{
  if (!take_pin(pin, 0, reinterpret_cast<Mword>(irq)))
    return false;
  bind_pin(irq, pin, init);
  return true;
}

void Irq_chip_pins::attach_reserved(Irq_base *irq, Mword pin)
{
  __atomic_store_n(&_pins[pin], reinterpret_cast<Mword>(irq), __ATOMIC_RELEASE);
  bind_pin(irq, pin, true);
}

void Irq_chip_pins::bind_pin(Irq_base *irq, Mword pin, bool init)
{
  irq->chip = this;
  irq->pin = pin;
  if (!init)
    return;

  irq->switch_mode(is_edge_triggered(pin));
  if (irq->is_unmasked())
    unmask(pin);
  else
    mask(pin);
}

Irq_base *Irq_chip_pins::irq(Mword pin) const
{
  if (pin >= _nr_pins || _pins[pin] == Reserved)
    return nullptr;
  return reinterpret_cast<Irq_base *>(_pins[pin]);
}

void Irq_chip_soft::unbind(Irq_base *irq)
{
  irq->pin = 0;
  irq->chip = &default_irq_chip;
}
