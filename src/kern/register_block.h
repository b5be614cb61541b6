#pragma once
// Access to a device's registers at the access width its bus needs: the
// address of register r is base + (r << shift).

#include "types/types.h"

class Register_block
{
public:
  Register_block(Address base, Unsigned8 shift) : _base(base), _shift(shift) {}

  // Reads register reg; the value is zero-extended.
  virtual Mword read8(Mword reg) const = 0;
  virtual Mword read16(Mword reg) const = 0;
  virtual Mword read32(Mword reg) const = 0;
  // Writes value to register reg.
  virtual void write8(Mword reg, Mword value) const = 0;
  virtual void write16(Mword reg, Mword value) const = 0;
  virtual void write32(Mword reg, Mword value) const = 0;
  virtual ~Register_block() = default;

  Address base() const { return _base; }
  unsigned shift() const { return _shift; }

protected:
  // The address of register reg.
  Address addr(Mword reg) const { return _base + (reg << _shift); }

  Address _base;
  Unsigned8 _shift;
};

// Every access at its own width (shift 0).
class Register_block_native final : public Register_block
{
public:
  explicit Register_block_native(Address base) : Register_block(base, 0) {}

  Mword read8(Mword reg) const override { return load<Unsigned8>(reg); }
  Mword read16(Mword reg) const override { return load<Unsigned16>(reg); }
  Mword read32(Mword reg) const override { return load<Unsigned32>(reg); }
  void write8(Mword reg, Mword v) const override { store<Unsigned8>(reg, v); }
  void write16(Mword reg, Mword v) const override { store<Unsigned16>(reg, v); }
  void write32(Mword reg, Mword v) const override { store<Unsigned32>(reg, v); }

private:
  template<typename T>
  Mword load(Mword reg) const { return *reinterpret_cast<T volatile *>(addr(reg)); }
  template<typename T>
  void store(Mword reg, Mword v) const { *reinterpret_cast<T volatile *>(addr(reg)) = static_cast<T>(v); }
};

// Every access at the width of Unit, registers sizeof(Unit) bytes apart:
// narrower reads keep the low bits, narrower writes are widened with zeros
// and wider writes keep only what Unit holds.
template<typename Unit, Unsigned8 Shift>
class Register_block_fixed final : public Register_block
{
public:
  explicit Register_block_fixed(Address base) : Register_block(base, Shift) {}

  Mword read8(Mword reg) const override { return load(reg) & 0xff; }
  Mword read16(Mword reg) const override { return load(reg) & 0xffff; }
  Mword read32(Mword reg) const override { return load(reg); }
  void write8(Mword reg, Mword v) const override { store(reg, v & 0xff); }
  void write16(Mword reg, Mword v) const override { store(reg, v & 0xffff); }
  void write32(Mword reg, Mword v) const override { store(reg, v); }

private:
  Mword load(Mword reg) const
  {
    return static_cast<Mword>(*reinterpret_cast<Unit volatile *>(addr(reg)));
  }
  void store(Mword reg, Mword v) const
  {
    *reinterpret_cast<Unit volatile *>(addr(reg)) = static_cast<Unit>(v);
  }
};

using Register_block_16 = Register_block_fixed<Unsigned16, 1>;
using Register_block_32 = Register_block_fixed<Unsigned32, 2>;
using Register_block_64 = Register_block_fixed<Unsigned64, 3>;

// Builds the kernel's one register block, of the variant for shift (0..3),
// over the registers at virtual address base. Returns it.
Register_block *register_block_construct(Address base, unsigned shift);
// The register block built last.
Register_block *register_block_current();
