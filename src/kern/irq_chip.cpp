// The pin table common to the chips that have one, and the software chip.

#include "kern/irq_chip.h"

#include "kern/irq_base.h"

Irq_chip_soft default_irq_chip;

bool Irq_chip_pins::reserve(Mword pin)
{
  if (pin >= _nr_pins || _pins[pin])
    return false;
  _pins[pin] = Reserved;
  return true;
}

bool Irq_chip_pins::attach(Irq_base *irq, Mword pin, bool init)
{
  if (pin >= _nr_pins || _pins[pin])
    return false;

  _pins[pin] = reinterpret_cast<Mword>(irq);
  irq->chip = this;
  irq->pin = pin;
  if (!init)
    return true;

  irq->switch_mode(is_edge_triggered(pin));
  if (irq->is_unmasked())
    unmask(pin);
  else
    mask(pin);
  return true;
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
