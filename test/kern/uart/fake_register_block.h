#pragma once
// A register block for driver tests: records every write in order and
// answers reads from programmable values, counting them.

#include <map>
#include <utility>
#include <vector>

#include "kern/register_block.h"

class Fake_register_block final : public Register_block
{
public:
  Fake_register_block() : Register_block(0, 0) {}

  using Access = std::pair<Mword, Mword>;   // register, value

  Mword read8(Mword reg) const override { return read32(reg) & 0xff; }
  Mword read16(Mword reg) const override { return read32(reg) & 0xffff; }
  Mword read32(Mword reg) const override
  {
    ++reads[reg];
    auto it = values.find(reg);
    return it == values.end() ? 0 : it->second;
  }
  void write8(Mword reg, Mword v) const override { write32(reg, v & 0xff); }
  void write16(Mword reg, Mword v) const override { write32(reg, v & 0xffff); }
  void write32(Mword reg, Mword v) const override
  {
    writes.emplace_back(reg, v);
    if (writes_stick)
      values[reg] = v;
  }

  mutable std::map<Mword, Mword> values;
  mutable std::map<Mword, unsigned long> reads;
  mutable std::vector<Access> writes;
  bool writes_stick = false;    // whether a write changes what later reads see
};
