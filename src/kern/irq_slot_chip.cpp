/*
 * Ties an interrupt object to a slot by a compare-and-swap on the slot's word; the word's address
 * serves as the object's pin, so unbind() finds the slot from the object alone.
 */
#include "kern/irq_slot_chip.h"

#include "kern/cpu_lock.h"
#include "kern/irq_base.h"

Irq_slot_chip irq_slot_chip;

bool Irq_slot_chip::attach(Irq_base **slot, Irq_base *irq)
{
  if (__atomic_load_n(slot, __ATOMIC_ACQUIRE))
    return false;
  Cpu_lock_guard g;
  irq->_irq_lock.lock();
  irq->chip->unbind(irq);
  irq->pin = reinterpret_cast<Mword>(slot);
  irq->chip = &irq_slot_chip;
  irq->switch_mode(true);
  Irq_base *expected = nullptr;
  // Pin, chip and mode are set before this publishes irq. Of two racing attaches one finds null
  // and wins.
  bool const won = __atomic_compare_exchange_n(slot, &expected, irq, false, __ATOMIC_SEQ_CST,
                                               __ATOMIC_RELAXED);
  if (!won)
    default_irq_chip.unbind(irq);
  irq->_irq_lock.unlock();
  return won;
}

void Irq_slot_chip::detach(Irq_base **slot)
{
  Cpu_lock_guard g;
  if (Irq_base *const irq = __atomic_load_n(slot, __ATOMIC_ACQUIRE))
    {
      irq->_irq_lock.lock();
      irq->chip->unbind(irq);
      irq->_irq_lock.unlock();
    }
}

void Irq_slot_chip::unbind(Irq_base *irq)
{
  Irq_base **const slot = reinterpret_cast<Irq_base **>(irq->pin);
  Irq_base *expected = irq;
  // Clears the slot only while it holds irq, so another object's entry survives.
  __atomic_compare_exchange_n(slot, &expected, nullptr, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  default_irq_chip.unbind(irq);
}
