#pragma once
// A model of a GICv2 distributor and CPU interface, as far as the kernel's
// driver uses them: enable bits with set/clear registers, configuration,
// priority and target storage, a target register that may read as zero, an
// acknowledge queue, and a log of every write.

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "kern/arm/gic_io.h"
#include "kern/arm/gic_regs.h"

struct Reg_write
{
  Mword offset;
  uint32_t value;
  bool operator==(Reg_write const &) const = default;
};

class Fake_gicd final : public Gic_io
{
public:
  uint32_t typer = 4;             // 160 lines
  uint8_t own_target = 0;         // ITARGETSR0..7 byte; 0 as on a uniprocessor GIC
  std::vector<bool> enabled = std::vector<bool>(1024);
  std::map<Mword, uint32_t> words; // ICFGR, IGROUPR, CTLR
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x1000);  // priorities and targets
  std::vector<Reg_write> log;
  std::vector<uint32_t> sgir;

  Unsigned32 read32(Mword off) const override
  {
    if (off == Gicd::Typer)
      return typer;
    if (in(off, Gicd::Isenabler) || in(off, Gicd::Icenabler))
      {
        uint32_t v = 0;
        unsigned base = (off & 0x7f) / 4 * 32;
        for (unsigned b = 0; b < 32; ++b)
          v |= uint32_t(enabled[base + b]) << b;
        return v;
      }
    if (bytewise(off))
      return read8(off) | read8(off + 1) << 8 | read8(off + 2) << 16 | uint32_t(read8(off + 3)) << 24;
    auto it = words.find(off);
    return it == words.end() ? 0 : it->second;
  }

  void write32(Mword off, Unsigned32 v) override
  {
    log.push_back({off, v});
    unsigned base = (off & 0x7f) / 4 * 32;
    if (in(off, Gicd::Isenabler) || in(off, Gicd::Icenabler))
      {
        for (unsigned b = 0; b < 32; ++b)
          if (v >> b & 1)
            enabled[base + b] = in(off, Gicd::Isenabler);
      }
    else if (off == Gicd::Sgir)
      sgir.push_back(v);
    else if (bytewise(off))
      for (unsigned i = 0; i < 4; ++i)
        write8_quiet(off + i, v >> (8 * i));
    else
      words[off] = v;
  }

  Unsigned8 read8(Mword off) const override
  {
    if (off >= Gicd::Itargetsr && off < Gicd::Itargetsr + 32)
      return own_target;
    return bytes[off - Gicd::Ipriorityr];
  }

  void write8(Mword off, Unsigned8 v) override
  {
    log.push_back({off, v});
    write8_quiet(off, v);
  }

  // Writes to SPI registers (lines 32 and up) in the log.
  size_t spi_writes() const
  {
    size_t n = 0;
    for (auto const &w : log)
      if ((bitwise_spi(w.offset, Gicd::Igroupr) || bitwise_spi(w.offset, Gicd::Icenabler) ||
           (w.offset >= Gicd::Ipriorityr + 32 && w.offset < Gicd::Ipriorityr + 0x400) ||
           (w.offset >= Gicd::Itargetsr + 32 && w.offset < Gicd::Itargetsr + 0x400) ||
           (w.offset >= Gicd::Icfgr + 8 && w.offset < Gicd::Icfgr + 0x100)))
        ++n;
    return n;
  }

  unsigned icfgr_field(unsigned pin) const
  {
    return read32(Gicd::Icfgr + pin / 16 * 4) >> (2 * (pin % 16)) & 3;
  }

private:
  static bool in(Mword off, Mword reg) { return off >= reg && off < reg + 0x80; }
  static bool bitwise_spi(Mword off, Mword reg) { return off >= reg + 4 && off < reg + 0x80; }
  static bool bytewise(Mword off)
  { return off >= Gicd::Ipriorityr && off < Gicd::Icfgr; }

  void write8_quiet(Mword off, uint8_t v)
  {
    if (off >= Gicd::Itargetsr && off < Gicd::Itargetsr + 32)
      return;  // read-only for the private lines
    bytes[off - Gicd::Ipriorityr] = v;
  }
};

class Fake_gicc final : public Gic_io
{
public:
  std::deque<uint32_t> pending;   // what IAR returns next; 0x3ff when empty
  std::vector<uint32_t> eoi;
  std::map<Mword, uint32_t> words;

  Unsigned32 read32(Mword off) const override
  {
    if (off == Gicc::Iar)
      {
        auto *self = const_cast<Fake_gicc *>(this);
        if (self->pending.empty())
          return 0x3ff;
        uint32_t v = self->pending.front();
        self->pending.pop_front();
        return v;
      }
    auto it = words.find(off);
    return it == words.end() ? 0 : it->second;
  }

  void write32(Mword off, Unsigned32 v) override
  {
    if (off == Gicc::Eoir)
      eoi.push_back(v);
    else
      words[off] = v;
  }

  Unsigned8 read8(Mword) const override { return 0; }
  void write8(Mword, Unsigned8) override {}
};
