// The generic timer driver: the HYP physical timer ticks, the physical
// counter is the kernel clock, and user code reads the virtual counter
// (offset 0) through the clock routines in the KIP.

#include "kern/arm/generic_timer.h"

#include <stdio.h>

#include "kern/assert.h"
#include "kern/kernel_clock.h"
#include "kern/kip.h"
#include "kern/panic.h"
#include "kern/arm/cpu.h"
#include "kern/arm/kip_clock.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/timer_regs.h"

Unsigned32 Generic_timer::_freq;
Tick_interval Generic_timer::_tick;
Timer_scaler Generic_timer::_us;
Timer_scaler Generic_timer::_ns;

namespace {

enum : Mword
{
  Pfr1_gen_timer_shift = 16,  // ID_PFR1.GenTimer
  Pfr1_gen_timer_mask = 0xf,
  Pfr1_gen_timer_present = 1,
};

// Invalidates the branch predictor entry of one address (BPIMVA).
inline void bp_inv_va(Address va)
{
  asm volatile("mcr p15, 0, %0, c7, c5, 7" ::"r"(va) : "memory");
}

// Makes freshly written code in [start, end) visible to instruction fetch.
void sync_code(Address start, Address end)
{
  Mword ctr = Sysreg::read_ctr();
  Mword dline = 4u << ((ctr >> 16) & 0xf);
  Mword iline = 4u << (ctr & 0xf);
  for (Address a = start & ~(dline - 1); a < end; a += dline)
    Sysreg::dc_cmvau(a);
  Sysreg::dsb_ish();
  for (Address a = start & ~(iline - 1); a < end; a += iline)
    {
      Sysreg::ic_imvau(a);
      bp_inv_va(a);
    }
  Sysreg::dsb_ish();
  Sysreg::isb();
}

}

void Generic_timer::init(Cpu const &cpu)
{
  if (((cpu.id_pfr1 >> Pfr1_gen_timer_shift) & Pfr1_gen_timer_mask) != Pfr1_gen_timer_present)
    panic("CPU does not support the ARM generic timer");

  Timer_regs::write_cntv_ctl(0);
  Timer_regs::write_cnthp_ctl(0);

  if (cpu.id == 0)
    {
      _freq = Timer_regs::read_cntfrq();
      _tick.set_freq(_freq);
      printf("ARM generic timer: freq=%ld interval=%ld cnt=%lld\n", long(_freq),
             long(_tick.interval()), (long long)Timer_regs::read_cntpct());
      bool _freq0 = _freq != 0;
      assert(_freq0);
      _ns = Timer_scaler::for_units(_freq, Ns_per_s);
      _us = Timer_scaler::for_units(_freq, Us_per_s);
    }
  else if (Timer_regs::read_cntfrq() != _freq)
    {
      puts("Different frequency on AP CPUs");
      Timer_regs::write_cntfrq(_freq);
    }

  Timer_regs::write_cntkctl(Timer_regs::Kctl_user_counters);
  Timer_regs::write_cnthctl(0);
  Timer_regs::write_cntvoff(0);
  Sysreg::isb();

  // The counter must be running before anything waits on it.
  Unsigned64 start = Timer_regs::read_cntpct();
  while (Timer_regs::read_cntpct() == start)
    ;
}

void Generic_timer::rearm()
{
  Timer_regs::write_cnthp_cval(Timer_regs::read_cntpct() + _tick.interval());
  Timer_regs::write_cnthp_ctl(Timer_regs::Ctl_enable);
}

void Generic_timer::advance()
{
  Unsigned64 const next = Timer_regs::read_cnthp_cval() + _tick.interval();
  // A tick taken more than a period late starts the period anew: the
  // ticks missed meanwhile are not made up in a burst.
  // The timer stays enabled: it fired.
  Unsigned64 const now = Timer_regs::read_cntpct();
  Timer_regs::write_cnthp_cval(next > now ? next : now + _tick.interval());
}

Unsigned64 Generic_timer::clock_us()
{
  return _us.scale(Timer_regs::read_cntpct());
}

void Generic_timer::setup_kip_clock()
{
  char *kip = reinterpret_cast<char *>(Kip::k());
  kip_clock_install(kip + Kip::Clock_us_offset, kip_clock_us_code, _us);
  kip_clock_install(kip + Kip::Clock_ns_offset, kip_clock_ns_code, _ns);
  Address start = reinterpret_cast<Address>(kip + Kip::Clock_us_offset);
  sync_code(start, start + 2 * Kip_clock_block_bytes);
}

void calibrate_timer_loop() {}

Unsigned64 kernel_clock_us()
{
  return Generic_timer::clock_us();
}
