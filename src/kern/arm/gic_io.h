#pragma once
// Register access of the interrupt controller's two frames, behind an
// interface so that host tests can put a model of the hardware there.

#include "types/types.h"

class Gic_io
{
public:
  virtual Unsigned32 read32(Mword offset) const = 0;
  virtual void write32(Mword offset, Unsigned32 v) = 0;
  virtual Unsigned8 read8(Mword offset) const = 0;
  virtual void write8(Mword offset, Unsigned8 v) = 0;

protected:
  ~Gic_io() = default;
};

// A register frame mapped into the kernel's I/O window.
class Gic_mmio final : public Gic_io
{
public:
  explicit Gic_mmio(Address base = 0) : _base(base) {}

  Unsigned32 read32(Mword offset) const override
  { return *reinterpret_cast<Unsigned32 volatile *>(_base + offset); }
  void write32(Mword offset, Unsigned32 v) override
  { *reinterpret_cast<Unsigned32 volatile *>(_base + offset) = v; }
  Unsigned8 read8(Mword offset) const override
  { return *reinterpret_cast<Unsigned8 volatile *>(_base + offset); }
  void write8(Mword offset, Unsigned8 v) override
  { *reinterpret_cast<Unsigned8 volatile *>(_base + offset) = v; }

private:
  Address _base;
};
