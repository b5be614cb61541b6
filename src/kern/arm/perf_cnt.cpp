// Performance-monitor set-up and counter reads.

#include "kern/arm/perf_cnt.h"

#include "kern/arm/cpu.h"
#include "kern/arm/hdcr.h"
#include "kern/arm/sysreg.h"

int Perf_cnt::_nr_counters;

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
inline Mword read_pmxevcntr()
{
  Mword v;
  asm volatile("mrc p15, 0, %0, c9, c13, 2" : "=r"(v));
  return v;
}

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

  _nr_counters = int((Sysreg::read_pmcr() >> Pmcr_n_shift) & Pmcr_n_mask);
  Sysreg::write_pmcr(Pmcr_enable_and_reset);
  Sysreg::write_pmcntenset(((Mword(1) << _nr_counters) - 1) | Pmcnten_cycle);
  write_pmuserenr(0);
}

Unsigned64 Perf_cnt::read_cycle_counter()
{
  return _nr_counters > 0 ? Sysreg::read_pmccntr() : 0;
}

Unsigned64 Perf_cnt::read_counter(int n)
{
  if (_nr_counters <= 0)
    return 0;
  if (n >= _nr_counters)
    return Sysreg::read_pmccntr();
  Sysreg::write_pmselr(Mword(n < 0 ? 0 : n));
  Sysreg::isb();
  return read_pmxevcntr();
}

Mword Perf_cnt::event_type(int n)
{
  if (n < 0)
    n = 0;
  if (n >= _nr_counters)
    return 0;
  Sysreg::write_pmselr(Mword(n));
  Sysreg::isb();
  return Sysreg::read_pmxevtyper();
}
