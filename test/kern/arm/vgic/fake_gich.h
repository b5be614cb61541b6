#pragma once
// GICH as a register file for host tests; writes are recorded.

#include <map>
#include <vector>

#include "kern/arm/gic_io.h"
#include "kern/arm/vgic.h"

class Fake_gich final : public Gic_io
{
public:
  Unsigned32 read32(Mword offset) const override
  {
    auto it = regs.find(offset);
    return it == regs.end() ? 0 : it->second;
  }
  void write32(Mword offset, Unsigned32 v) override
  {
    regs[offset] = v;
    if (elsr_follows_lrs && offset >= Vgic::Lr0 && offset < lr(Vgic::Nr_lrs))
      {
        Unsigned32 const bit = 1u << ((offset - Vgic::Lr0) / 4);
        regs[Vgic::Elsr0] = (v & (Vgic::Lr_pending | Vgic::Lr_active)) ? regs[Vgic::Elsr0] & ~bit
                                                                       : regs[Vgic::Elsr0] | bit;
      }
    ++writes;
    written.push_back(offset);
  }
  Unsigned8 read8(Mword) const override { return 0; }
  void write8(Mword, Unsigned8) override {}

  static Mword lr(unsigned n) { return Vgic::Lr0 + 4 * n; }

  std::map<Mword, Unsigned32> regs;
  // Like the hardware: a list register written with an interrupt in it is
  // no longer empty, one written empty is.
  bool elsr_follows_lrs = false;
  unsigned writes = 0;
  std::vector<Mword> written;  // offsets, in the order of the writes
};
