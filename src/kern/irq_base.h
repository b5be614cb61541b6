#pragma once
// The part of an interrupt object that the interrupt chips and the interrupt
// entry use: its handler and its binding to one pin of one chip. User-visible
// IRQ objects and the kernel's own interrupt objects build on it.

#include "kern/spin_lock.h"
#include "types/types.h"

class Irq_chip;

class Irq_base
{
public:
  // Called with (object, nullptr) when the pin fires.
  typedef void (*Hit_func)(Irq_base *irq, void *upstream);

  enum : Mword
  {
    F_enabled = 1u << 0,  // the pin is unmasked
  };

  // Chooses the handler for edge (is_edge set) or level triggering.
  virtual void switch_mode(bool is_edge) = 0;
  // Whether user level may mask, unmask or rebind the object through the
  // interrupt-controller object: never for the kernel's own interrupts
  // (tick, UART, virtual GIC maintenance, IPIs), which it needs to run.
  virtual bool user_controlled() const { return false; }
  virtual ~Irq_base() = default;

  // Runs the handler.
  void hit() { handler(this, nullptr); }
  bool is_unmasked() const { return __atomic_load_n(&flags, __ATOMIC_RELAXED) & F_enabled; }
  // Set or clear the unmasked flag: true when this call changed it, and
  // so is the one to tell the chip.
  bool mark_unmasked() { return !(__atomic_fetch_or(&flags, F_enabled, __ATOMIC_SEQ_CST) & F_enabled); }
  bool mark_masked()
  {
    return __atomic_fetch_and(&flags, ~Mword(F_enabled), __ATOMIC_SEQ_CST) & F_enabled;
  }

  Hit_func handler = nullptr;
  Irq_chip *chip = nullptr;
  Mword pin = 0;
  Mword flags = 0;
  Spin_lock_byte _irq_lock;
};
