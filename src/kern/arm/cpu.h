#pragma once
// The per-CPU record with the identification registers, and the set-up of
// each CPU for running the kernel in HYP mode.

#include "kern/cpu_local.h"
#include "types/types.h"

class Cpu final
{
public:
  Mword id = 0;         // the kernel's CPU number
  Mword phys_id = 0;    // MPIDR without bits 24..31
  Mword id_pfr0 = 0, id_pfr1 = 0, id_dfr0 = 0, id_afr0 = 0;
  Mword id_mmfr0 = 0, id_mmfr1 = 0, id_mmfr2 = 0, id_mmfr3 = 0;

  // PL1 system control for lower modes: MMU, caches, branch prediction,
  // high vectors, TEX remap, and the bits that must be one.
  static constexpr Mword Default_user_sctlr = 0x10c5387d;
  static Mword user_sctlr;

  // Boot stage 1: lower-mode SCTLR, core coherency set-up, clean caches.
  static void early_init();

  // Applies the core table's coherency bits for this MIDR.
  static void core_setup(Mword midr);

  // Records the identification registers and sets up HYP mode.
  void init(bool resume, bool is_boot_cpu);
  void init_hyp();
  void print_id_regs() const;
  static void print_cache_config();

  static Cpu *boot_cpu() { return _boot_cpu; }

  // CPU n's record, a per-CPU variable.
  static Cpu &cpu(Cpu_number n);
  // Priority constructor: every further CPU's copy gets its number.
  static void init_per_cpu();

private:
  static Cpu *_boot_cpu;
};
