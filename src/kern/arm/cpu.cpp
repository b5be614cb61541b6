/*
 * Prepares a CPU's system control, coherency bits and caches early in boot, and numbers the
 * per-CPU records. early_init runs core_setup before its own cache maintenance. core_setup leaves
 * a core untouched when it has no table entry or its bits are set already.
 */
#include "kern/arm/cpu.h"

#include "kern/arm/cache_maint.h"
#include "kern/arm/cpu_core_table.h"
#include "kern/arm/sysreg.h"
#include "kern/per_cpu_data.h"

Mword Cpu::user_sctlr;
Cpu *Cpu::_boot_cpu;

namespace {

// CPU 0's copy; it keeps number 0.
PER_CPU_DATA Cpu cpu_record;

void number_copy(void *cpu0_copy, Cpu_number n)
{
  Per_cpu_data::cpu_copy(*static_cast<Cpu *>(cpu0_copy), n).id = n;
}

}

Cpu &Cpu::cpu(Cpu_number n) { return Per_cpu_data::cpu_copy(cpu_record, n); }

void Cpu::init_per_cpu() { Per_cpu_data::register_ctor(number_copy, &cpu_record); }

void Cpu::core_setup(Mword midr)
{
  Core_setup const *c = find_core_setup(midr);
  if (!c)
    return;

  bool changed;
  if (c->reg == Core_setup::Reg::Actlr)
    {
      // With mask and value 0x40, an ACTLR of 0 gives 0x40 and a write; one of 0x40 is unchanged
      // and returns.
      Mword v = Mword(core_setup_value(*c, Sysreg::read_actlr(), &changed));
      if (!changed)
        return;
      Cache_maint::cache_clean_all();
      Sysreg::write_actlr(v);
    }
  else
    {
      Unsigned64 cur;
      Mword lo, hi;
      asm volatile("mrrc p15, 1, %0, %1, c15" : "=r"(lo), "=r"(hi));  // CPUECTLR
      cur = (Unsigned64(hi) << 32) | lo;
      Unsigned64 v = core_setup_value(*c, cur, &changed);
      if (!changed)
        return;
      Cache_maint::cache_clean_all();
      // The 64-bit register takes its low and high words in one transfer.
      asm volatile("mcrr p15, 1, %0, %1, c15" ::"r"(Mword(v)), "r"(Mword(v >> 32)));
    }
  Sysreg::isb();
}

void Cpu::early_init()
{
  user_sctlr = Default_user_sctlr;
  Sysreg::write_sctlr(user_sctlr);
  Sysreg::isb();

  core_setup(Sysreg::read_midr());

  Sysreg::dsb();
  Sysreg::icache_inv_all();
  Sysreg::dmb();
  Cache_maint::cache_clean_inv_all();
  // Invalidated again, since instructions fetched before the clean may predate what it wrote back.
  Sysreg::icache_inv_all();
  Sysreg::dsb();
  Sysreg::isb();
}
