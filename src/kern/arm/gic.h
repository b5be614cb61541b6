#pragma once
// The GICv2 interrupt controller: the distributor routes and masks the
// shared lines, each CPU's interface acknowledges and ends interrupts.

#include "kern/irq_chip.h"
#include "kern/spin_lock.h"
#include "kern/arm/gic_io.h"
#include "kern/arm/gic_regs.h"
#include "types/types.h"

// The operations common to the GIC versions.
class Gic : public Irq_chip_pins
{
public:
  enum : int { Err_inval = -22 };

  Gic(Gic_io &dist, Gic_io &cpu_if) : _dist(dist), _cpu_if(cpu_if) {}

  // Programs the distributor and returns the number of lines.
  unsigned init_dist();

  void mask(Mword pin) override;
  void unmask(Mword pin) override;
  void ack(Mword pin) override;
  void mask_and_ack(Mword pin) override;
  int set_mode(Mword pin, Mword mode) override;
  bool is_edge_triggered(Mword pin) const override;
  void unbind(Irq_base *irq) override;
  bool attach(Irq_base *irq, Mword pin, bool init) override;
  char const *chip_type() const override { return "GIC"; }
  void init_cpu(unsigned cpu, bool resume) override;
  void cpu_offline(unsigned cpu) override;
  Mword get_pmr() const override { return _cpu_if.read32(Gicc::Pmr); }
  void set_pmr(Mword pmr) override { _cpu_if.write32(Gicc::Pmr, pmr); }
  Mword acknowledge() override;

  // Raises pin as its device would (the board tests' stand-in device).
  void set_pending(Mword pin) { write_pin_bit(Gicd::Ispendr, pin); }
  // The CPU-target bits a shared pin is routed to, bit n for CPU n's
  // interface.
  Unsigned8 targets(Mword pin) const { return _dist.read8(Gicd::Itargetsr + pin); }

  // Takes the pending interrupt of this CPU and runs the handler of the
  // object bound to it.
  void dispatch();

  // The interrupt entry's handler: dispatch() of the entry's chip.
  static void irq_dispatch(void *saved_regs);
  static Gic *entry_chip;

protected:
  // Moves every line routed to CPU from to CPU to.
  void retarget(unsigned from, unsigned to);
  // The SGIR target-list bits of cpu.
  Mword cpu_target(unsigned cpu) const { return _cpu_target[cpu]; }
  Mword own_target_bits(unsigned cpu) const;

  Gic_io &_dist;
  Spin_lock_byte _dist_lock;
  Gic_io &_cpu_if;
  Mword _cpu_target[Gic_max_cpus] = {};

private:
  void write_pin_bit(Mword reg, Mword pin) { _dist.write32(reg + pin / 32 * 4, 1u << (pin % 32)); }
};

class Gic_v2 final : public Gic
{
public:
  using Gic::Gic;

  bool set_cpu(Mword pin, unsigned cpu) override;
  void send_ipi(unsigned cpu, Mword id) override;
  void send_ipi_others(Mword id) override;
  void send_ipi_raw(Mword id, Mword target) override;
  void set_priority(Mword pin, Unsigned8 prio) override;
  Unsigned8 get_priority(Mword pin) const override;
};

// Boot: maps and programs the GIC, installs the interrupt entry, and makes
// it the system's interrupt manager and primary chip.
void gic_init();
// The chip per-CPU set-up and the virtual GIC use.
Gic *primary_gic();
