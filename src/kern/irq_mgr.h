#pragma once
// Global interrupt numbers (GSIs) and the chip pins behind them.

#include "types/types.h"

class Irq_base;
class Irq_chip;

class Irq_mgr
{
public:
  // A chip and one of its pins.
  struct Chip_pin
  {
    Irq_chip *chip;
    Mword pin;
  };

  enum : int { Err_no_msi = -38 };  // message-signalled interrupts are not supported

  virtual Mword legacy_to_gsi(Mword legacy) const { return legacy; }
  virtual Chip_pin chip(Mword gsi) const = 0;
  virtual unsigned nr_irqs() const = 0;
  virtual unsigned nr_msis() const { return 0; }
  virtual int msi_info(Mword msi, Unsigned64 *addr, Unsigned32 *data) const { return Err_no_msi; }
  virtual ~Irq_mgr() = default;

  // Binds irq to the pin behind gsi; false when there is none or it is taken.
  bool gsi_attach(Irq_base *irq, Mword gsi, bool init);

  // The one manager of the system.
  static Irq_mgr *mgr;
};

// A manager over one chip whose pins are the GSIs.
class Irq_mgr_single_chip final : public Irq_mgr
{
public:
  explicit Irq_mgr_single_chip(Irq_chip *c) : _chip(c) {}
  Chip_pin chip(Mword gsi) const override { return Chip_pin{_chip, gsi}; }
  unsigned nr_irqs() const override;

private:
  Irq_chip *_chip;
};
