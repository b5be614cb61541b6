// Performance-monitor set-up.

#include "kern/arm/perf_cnt.h"

#include "kern/arm/cpu.h"
#include "kern/arm/hdcr.h"
#include "kern/arm/sysreg.h"

namespace {

enum : Mword
{
  Midr_core_mask = 0xff0ffff0,
  Midr_cortex_a9 = 0x410fc090,   // has a usable monitor whatever ID_DFR0 says
  Pmselr_cycle_filter = 0x1f,    // PMSELR value that selects PMCCFILTR
  Pmccfiltr_nsh = 0x08000000,    // count in HYP mode
  Pmccfiltr_filter_mask = 0xf0000000,
  Pmcr_enable_and_reset = 7,     // E, P, C
  Pmcnten_cycle = 0x80000000,
};

inline void write_pmuserenr(Mword v) { asm volatile("mcr p15, 0, %0, c9, c14, 0" ::"r"(v)); }

}

void Perf_cnt::init(Cpu const &cpu)
{
  Mword version = (cpu.id_dfr0 >> Dfr0_pmu_version_shift) & Dfr0_pmu_version_mask;
  bool a9 = (Sysreg::read_midr() & Midr_core_mask) == Midr_cortex_a9;
  if ((version == 0 || version == Pmu_version_none) && !a9)
    return;

  if (version != Pmu_version_none && version >= 2)
    {
      Sysreg::write_pmselr(Pmselr_cycle_filter);
      Sysreg::isb();
      Mword f = Sysreg::read_pmxevtyper();
      Sysreg::write_pmxevtyper((f & ~Pmccfiltr_filter_mask) | Pmccfiltr_nsh);
    }

  Mword const nr_counters = (Sysreg::read_pmcr() >> Pmcr_n_shift) & Pmcr_n_mask;
  Sysreg::write_pmcr(Pmcr_enable_and_reset);
  Sysreg::write_pmcntenset(((Mword(1) << nr_counters) - 1) | Pmcnten_cycle);
  write_pmuserenr(0);
}
