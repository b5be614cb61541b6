#pragma once
// Interrupt chips: every interrupt source is a pin of a chip. The chip masks,
// unmasks and acknowledges its pins and knows the object bound to each.

#include "types/types.h"

class Irq_base;

class Irq_chip
{
public:
  // The mode word of set_mode: bit 0 asks for a change of the trigger
  // mode, bits 1 to 3 say which.
  enum Mode : Mword
  {
    Mode_set = 1u << 0,
    Mode_trigger_mask = 0xe,
    Mode_level = 1u << 1,   // level (high) instead of edge (rising)
    Mode_other_polarity = 1u << 2,
    Mode_highest_valid = 6, // any trigger value above (bit 3) is refused
  };

  virtual void mask(Mword pin) = 0;
  virtual void mask_percpu(unsigned cpu, Mword pin) { mask(pin); }
  virtual void unmask(Mword pin) = 0;
  virtual void unmask_percpu(unsigned cpu, Mword pin) { unmask(pin); }
  virtual void ack(Mword pin) = 0;
  virtual void mask_and_ack(Mword pin) = 0;
  // Returns 0 or a negative error.
  virtual int set_mode(Mword pin, Mword mode) = 0;
  virtual int set_mode_percpu(unsigned cpu, Mword pin, Mword mode) { return set_mode(pin, mode); }
  // Returns true for an edge-triggered pin.
  virtual bool is_edge_triggered(Mword pin) const = 0;
  // The CPU the pin is routed to after attaching, -1 for none.
  virtual int pin_target_cpu(Mword pin) const { return 0; }
  virtual bool set_cpu(Mword pin, unsigned cpu) = 0;
  // Detaches irq from its pin.
  virtual void unbind(Irq_base *irq) = 0;
  virtual ~Irq_chip() = default;
  // The chip's name.
  virtual char const *chip_type() const = 0;
  // Reserves a free pin; true when it was free. Of two CPUs reserving or
  // attaching at once, one gets the pin.
  virtual bool reserve(Mword pin) { return false; }
  // Binds irq to a free pin; with init also sets its handler mode and mask
  // state.
  virtual bool attach(Irq_base *irq, Mword pin, bool init) { return false; }
  // Binds irq, with init, to the pin its caller reserved.
  virtual void attach_reserved(Irq_base *irq, Mword pin) {}
  // The object bound to pin, or null.
  virtual Irq_base *irq(Mword pin) const { return nullptr; }
  // True when pin exists and neither holds an object nor is reserved.
  virtual bool is_free(Mword pin) const { return false; }
  virtual unsigned nr_pins() const { return 0; }
  virtual void send_ipi(unsigned cpu, Mword id) {}
  virtual void send_ipi_others(Mword id) {}
  virtual void send_ipi_raw(Mword id, Mword target) {}
  // Per-CPU set-up on the CPU that calls it.
  virtual void init_cpu(unsigned cpu, bool resume) {}
  virtual void cpu_offline(unsigned cpu) {}
  virtual unsigned version() const { return 2; }
  virtual void set_priority(Mword pin, Unsigned8 prio) {}
  virtual Unsigned8 get_priority(Mword pin) const { return 0; }
  virtual Mword get_pmr() const { return 0; }
  virtual void set_pmr(Mword pmr) {}
  // Acknowledges the highest pending interrupt and returns its number.
  virtual Mword acknowledge() { return 0; }

  // True when mode asks for a change to level triggering.
  static bool mode_is_level(Mword mode) { return mode & Mode_level; }
  // True when mode is one the chips accept.
  static bool mode_is_valid(Mword mode) { return (mode & Mode_trigger_mask) <= Mode_highest_valid; }
};

// A chip with a table from pin to bound object.
class Irq_chip_pins : public Irq_chip
{
public:
  // Pins marked by reserve() hold this instead of an object.
  static constexpr Mword Reserved = 1;

  // table: nr zero-filled words, one per pin.
  void init_pins(Mword *table, unsigned nr) { _pins = table; _nr_pins = nr; }

  bool reserve(Mword pin) override;
  bool attach(Irq_base *irq, Mword pin, bool init) override;
  void attach_reserved(Irq_base *irq, Mword pin) override;
  Irq_base *irq(Mword pin) const override;
  bool is_free(Mword pin) const override { return pin < _nr_pins && !_pins[pin]; }
  unsigned nr_pins() const override { return _nr_pins; }

protected:
  // Empties the pin entry of irq.
  void clear_pin(Mword pin) { _pins[pin] = 0; }

private:
  // Takes pin from the entry expect to irq, atomically.
  bool take_pin(Mword pin, Mword expect, Mword irq);
  void bind_pin(Irq_base *irq, Mword pin, bool init);

  unsigned _nr_pins = 0;
  Mword *_pins = nullptr;
};

// Chips without hardware (the default chip of unbound objects, slot chips):
// every operation does nothing.
class Irq_chip_soft : public Irq_chip
{
public:
  void mask(Mword) override {}
  void unmask(Mword) override {}
  void ack(Mword) override {}
  void mask_and_ack(Mword) override {}
  int set_mode(Mword, Mword) override { return 0; }
  bool is_edge_triggered(Mword) const override { return true; }
  bool set_cpu(Mword, unsigned) override { return false; }
  void unbind(Irq_base *irq) override;
  char const *chip_type() const override { return "Soft"; }
};

// The chip every unbound interrupt object points to.
extern Irq_chip_soft default_irq_chip;
