// Performance-monitor set-up and the accessors of the kernel debugger.

#include "kern/arm/perf_cnt.h"

#include "kern/arm/cpu.h"
#include "kern/arm/hdcr.h"
#include "kern/arm/sysreg.h"
#include "kern/kmon_hooks.h"

namespace {

enum : Mword
{
  // Leaves out bits 20 to 23 and 0 to 3, the variant and revision, so any release of the core
  // compares equal.
  Midr_core_mask = 0xff0ffff0,
  Midr_cortex_a9 = 0x410fc090,   // has a usable monitor whatever ID_DFR0 says
  Pmselr_cycle_filter = 0x1f,    // PMSELR value that selects PMCCFILTR
  Pmccfiltr_nsh = 0x08000000,    // count in HYP mode
  Pmccfiltr_filter_mask = 0xf0000000,
  Pmcr_enable_and_reset = 7,     // E, P, C
  Pmcnten_cycle = 0x80000000,
  // Event-type filters: user threads run in PL0, vCPU guests' kernels in
  // PL1, this kernel in HYP.
  Evtype_exclude_pl1 = 0x80000000,
  Evtype_exclude_pl0 = 0x40000000,
  Evtype_count_hyp = 0x08000000,
  Evtype_event_mask = 0x3ff,
};

enum : int { Name_buf_size = 5, Trace_counters = 2 };

inline void write_pmuserenr(Mword v) { asm volatile("mcr p15, 0, %0, c9, c14, 0" ::"r"(v)); }

// One buffer for each trace counter, so both names can be in use at once; the next event_name()
// for the same n overwrites its text.
char event_names[Trace_counters][Name_buf_size];

Mword read_event_counter(int n)
{
  // The isb makes the selection take effect before the read; without it the value could come from
  // the counter selected earlier.
  Sysreg::write_pmselr(Mword(n));
  Sysreg::isb();
  return Sysreg::read_pmxevcntr();
}

Unsigned64 trace_counter_0() { return Perf_cnt::read_counter(0); }
Unsigned64 trace_counter_1() { return Perf_cnt::read_counter(1); }

}

// Stays 0 when init() finds no usable monitor, and the accessors test it before they touch a
// monitor register.
int Perf_cnt::_nr_counters;
Mword Perf_cnt::_version;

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
      // With the cycle filter selected, this register is PMCCFILTR; bits 28 to 31 are cleared and
      // HYP counting is added, as the kernel's own cycles would otherwise go uncounted.
      Mword f = Sysreg::read_pmxevtyper();
      Sysreg::write_pmxevtyper((f & ~Pmccfiltr_filter_mask) | Pmccfiltr_nsh);
    }

  Mword const nr_counters = (Sysreg::read_pmcr() >> Pmcr_n_shift) & Pmcr_n_mask;
  _version = version;
  _nr_counters = int(nr_counters);
  Sysreg::write_pmcr(Pmcr_enable_and_reset);
  // One bit for each event counter plus bit 31 for the cycle counter: with four counters, 0xf |
  // 0x80000000 = 0x8000000f.
  Sysreg::write_pmcntenset(((Mword(1) << nr_counters) - 1) | Pmcnten_cycle);
  write_pmuserenr(0);
}

Unsigned64 Perf_cnt::read_cycle_counter()
{
  return _nr_counters > 0 ? Sysreg::read_pmccntr() : 0;
}

Mword Perf_cnt::read_counter(int n)
{
  if (_nr_counters <= 0)
    return 0;
  // A negative n also yields the cycle counter, unlike event_type(), which takes it as 0.
  if (n < 0 || n >= _nr_counters)
    return Sysreg::read_pmccntr();
  return read_event_counter(n);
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

int Perf_cnt::event_name(int n, char const **state, char const **name, Mword *type, Mword *a,
                         Mword *b, Mword *c)
{
  if (n < 0 || n >= Trace_counters || _nr_counters <= 0)
    return 0;
  Mword const t = n < _nr_counters ? event_type(n) : 0;
  // At most three hexadecimal digits: "e" and the event fit the buffer.
  static char const digits[] = "0123456789abcdef";
  Mword const e = t & 0xfff;
  char *p = event_names[n];
  *p++ = 'e';
  bool started = false;
  // Leading zeros are dropped but the last digit is kept: 0x011 gives "e11", 0 gives "e0".
  for (int shift = 8; shift >= 0; shift -= 4)
    {
      unsigned const d = (e >> shift) & 0xf;
      if (d || started || shift == 0)
        {
          *p++ = digits[d];
          started = true;
        }
    }
  *p = '\0';
  *type = t;
  *name = event_names[n];
  *state = "on";
  *a = *b = *c = 0;
  return 1;
}

Mword Perf_cnt::event_type_value(Mword event, bool user, bool kernel, Mword version)
{
  // Event 0x11 for the kernel alone, version 2: 0x11 | 0xc0000000 | 0x08000000 = 0xc8000011.
  Mword v = event & Evtype_event_mask;
  if (version < 2 || version == Pmu_version_none)
    return v;
  // "User" is everything below the kernel: user threads and the guest
  // kernels of vCPUs.
  if (!user)
    v |= Evtype_exclude_pl0 | Evtype_exclude_pl1;
  if (kernel)
    v |= Evtype_count_hyp;
  return v;
}

int Perf_cnt::setup_tbuf_counters(int n, Mword event, bool user, bool kernel, bool)
{
  if (n < 0 || n >= Trace_counters)
    return 0;
  if (_nr_counters > 0 && n < _nr_counters)
    {
      Sysreg::write_pmselr(Mword(n));
      Sysreg::isb();
      Sysreg::write_pmxevtyper(event_type_value(event, user, kernel, _version));
    }
  // Installed even when the monitor lacks counter n; the reader then returns the cycle counter, or
  // 0 without a usable monitor.
  tbuf_set_counter_reader(n, n == 0 ? trace_counter_0 : trace_counter_1);
  return 1;
}
