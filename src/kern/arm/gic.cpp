// GICv2 distributor and CPU interface operations.

#include "kern/arm/gic.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/irq_base.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"

// The interrupt entry calls a static function without an object, so irq_dispatch finds the chip
// here; it must be set before that handler can run.
Gic *Gic::entry_chip;

unsigned Gic::init_dist()
{
  _dist.write32(Gicd::Ctlr, 0);
  unsigned lines = Gic_lines_per_word * ((_dist.read32(Gicd::Typer) & Gicd::Typer_lines_mask) + 1);
  // With no shared lines there is nothing more to program here: the private lines' registers are
  // banked, and init_cpu sets them on each CPU.
  if (lines <= Gic_private_lines)
    {
      _dist.write32(Gicd::Ctlr, Gicd::Ctlr_enable);
      return lines;
    }

  // Every shared line level-triggered, at the default priority, disabled,
  // in group 0.
  for (unsigned pin = Gic_private_lines; pin < lines; pin += 16)
    _dist.write32(Gicd::Icfgr + pin / 16 * 4, 0);
  for (unsigned pin = Gic_private_lines; pin < lines; pin += 4)
    _dist.write32(Gicd::Ipriorityr + pin, Gicd::Default_priority_word);
  for (unsigned pin = Gic_private_lines; pin < lines; pin += 32)
    {
      _dist.write32(Gicd::Icenabler + pin / 8, 0xffffffff);
      _dist.write32(Gicd::Igroupr + pin / 8, 0);
    }
  _dist.write32(Gicd::Ctlr, Gicd::Ctlr_enable);

  // Every shared line to the boot CPU.
  Unsigned32 boot_targets = (own_target_bits(0) >> Gicd::Sgir_target_list_shift) * 0x01010101u;
  // One target byte per pin, four to a word: own bits of 0x00010000 shift down to 0x01, and the
  // multiplication repeats that as 0x01010101.
  for (unsigned pin = Gic_private_lines; pin < lines; pin += 4)
    _dist.write32(Gicd::Itargetsr + pin, boot_targets);
  return lines;
}

// The target bytes of the private lines are banked and show the reading CPU's own interface bit,
// so this must run on cpu itself. The mask keeps byte 2, which already lies where SGIR has its
// target list.
Mword Gic::own_target_bits(unsigned cpu) const
{
  Mword bits = _dist.read32(Gicd::Itargetsr) & Gicd::Itargets_own_mask;
  // A uniprocessor GIC may read its target registers as zero; an SGI sent
  // with an empty target list would reach no CPU.
  if (!bits)
    bits = Mword(1) << (cpu + Gicd::Sgir_target_list_shift);
  return bits;
}

void Gic::init_cpu(unsigned cpu, bool resume)
{
  if (!resume)
    {
      _dist.write32(Gicd::Icenabler, 0xffffffff);
      _dist.write32(Gicd::Isenabler, Gicd::Sgis_enabled);
      _dist.write32(Gicd::Igroupr, 0);
      _dist.write32(Gicd::Icpendr, 0xffffffff);
      _dist.write32(Gicd::Icactiver, 0xffffffff);
      for (Mword i = 0; i < 4; ++i)
        _dist.write32(Gicd::Cpendsgir + i * 4, 0xffffffff);
      for (Mword i = 0; i < 8; ++i)
        _dist.write32(Gicd::Ipriorityr + i * 4, Gicd::Default_priority_word);
      _cpu_target[cpu] = own_target_bits(cpu);
    }
  _cpu_if.write32(Gicc::Ctlr, Gicc::Ctlr_enable);
  // Only priorities numerically below the mask are signalled: the default 0xa0 passes 0xf0.
  _cpu_if.write32(Gicc::Pmr, Gicc::Default_pmr);
}

void Gic::mask(Mword pin)
{
  assert(cpu_lock.test());
  // The enable registers act on written one bits alone, so no read and no _dist_lock is needed.
  // Pin 37 is bit 5 of the word at Icenabler + 4.
  write_pin_bit(Gicd::Icenabler, pin);
}

void Gic::unmask(Mword pin)
{
  assert(cpu_lock.test());
  write_pin_bit(Gicd::Isenabler, pin);
}

void Gic::ack(Mword pin)
{
  _cpu_if.write32(Gicc::Eoir, pin);
}

void Gic::mask_and_ack(Mword pin)
{
  assert(cpu_lock.test());
  write_pin_bit(Gicd::Icenabler, pin);
  _cpu_if.write32(Gicc::Eoir, pin);
}

int Gic::set_mode(Mword pin, Mword mode)
{
  if (!(mode & Mode_set))
    return 0;
  if (pin < Gic_sgi_lines || !mode_is_valid(mode))
    return Err_inval;

  // The GIC has no polarity: only edge or level is set.
  Mword reg = Gicd::Icfgr + pin / 16 * 4;
  // Two bits per pin: pin 37 has its field at bit 10 of the word at Icfgr + 8.
  unsigned shift = 2 * (pin % 16);
  Unsigned32 field = mode_is_level(mode) ? 0 : Unsigned32(Gicd::Icfgr_edge);
  Cpu_lock_guard cg;
  // Sixteen pins share the word; without the lock, a concurrent change to a neighbour's mode could
  // be lost.
  Spin_lock_guard g(_dist_lock);
  Unsigned32 v = _dist.read32(reg);
  v = (v & ~(Gicd::Icfgr_field_mask << shift)) | (field << shift);
  _dist.write32(reg, v);
  return 0;
}

bool Gic::is_edge_triggered(Mword pin) const
{
  if (pin < Gic_sgi_lines)
    return false;
  return (_dist.read32(Gicd::Icfgr + pin / 16 * 4) >> (2 * (pin % 16))) & Gicd::Icfgr_edge;
}

bool Gic::attach(Irq_base *irq, Mword pin, bool init)
{
  // A per-CPU line attached again from another CPU.
  if (pin < Gic_private_lines && irq->chip == this && irq->pin == pin)
    return true;
  return Irq_chip_pins::attach(irq, pin, init);
}

void Gic::unbind(Irq_base *irq)
{
  // Masking comes first, while irq->pin still names the line, so that it is disabled before its
  // table entry goes.
  mask(irq->pin);
  clear_pin(irq->pin);
  irq->pin = 0;
  irq->chip = &default_irq_chip;
}

Mword Gic::acknowledge()
{
  Mword iar = _cpu_if.read32(Gicc::Iar);
  // An SGI is ended at once with the whole IAR value, which also holds the sending CPU; for other
  // lines the caller still owes an ack.
  if (!(iar & Gicc::Iar_sgi_test))
    _cpu_if.write32(Gicc::Eoir, iar);
  return iar & Gicc::Iar_id_mask;
}

void Gic::dispatch()
{
  Mword iar = _cpu_if.read32(Gicc::Iar);
  Mword pin = iar & Gicc::Iar_id_mask;
  bool is_sgi = !(iar & Gicc::Iar_sgi_test);
  if (is_sgi)
    _cpu_if.write32(Gicc::Eoir, iar);
  else if ((iar & Gicc::Iar_spurious_test) == Gicc::Iar_spurious_test)
    return;

  // A bound line other than an SGI is still active here; its end of interrupt is left to the path
  // behind hit().
  Irq_base *obj = irq(pin);
  if (!obj)
    {
      // An SGI has had its end of interrupt already; a second one for a
      // line that is no longer active is unpredictable.
      if (!is_sgi)
        _cpu_if.write32(Gicc::Eoir, pin);
      return;
    }
  TRACE_POINT(irq, tbuf_record_irq(r, obj));
  obj->hit();
}

void Gic::irq_dispatch(void *)
{
  entry_chip->dispatch();
}

// Matches the whole target byte, so a pin routed to several CPUs stays as it is.
void Gic::retarget(unsigned from, unsigned to)
{
  Unsigned8 from_byte = Unsigned8(cpu_target(from) >> Gicd::Sgir_target_list_shift);
  for (Mword pin = 0; pin < nr_pins(); ++pin)
    if (_dist.read8(Gicd::Itargetsr + pin) == from_byte)
      set_cpu(pin, to);
}

void Gic::cpu_offline(unsigned cpu)
{
  // Lines move to CPU 0 before this interface goes off, or they would go on targeting a CPU that
  // takes no interrupts.
  retarget(cpu, 0);
  _cpu_if.write32(Gicc::Ctlr, 0);
}

bool Gic_v2::set_cpu(Mword pin, unsigned cpu)
{
  // Needs init_cpu to have run on the target CPU, which fills its _cpu_target entry. The byte
  // write leaves neighbouring pins alone, so no lock is taken.
  _dist.write8(Gicd::Itargetsr + pin, Unsigned8(cpu_target(cpu) >> Gicd::Sgir_target_list_shift));
  return true;
}

void Gic_v2::send_ipi(unsigned cpu, Mword id)
{
  // The stored bits already sit in SGIR's target field: 0x00020000 with id 3 writes 0x00020003.
  _dist.write32(Gicd::Sgir, cpu_target(cpu) | id);
}

void Gic_v2::send_ipi_others(Mword id)
{
  _dist.write32(Gicd::Sgir, id | Gicd::Sgir_target_others);
}

void Gic_v2::send_ipi_raw(Mword id, Mword target)
{
  _dist.write32(Gicd::Sgir, id | target);
}

void Gic_v2::set_priority(Mword pin, Unsigned8 prio)
{
  _dist.write8(Gicd::Ipriorityr + pin, prio);
}

Unsigned8 Gic_v2::get_priority(Mword pin) const
{
  return _dist.read8(Gicd::Ipriorityr + pin);
}
