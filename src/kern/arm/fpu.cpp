// FPU start-up and state transfer. The kernel itself never uses FP
// registers; only these functions touch them.

#include "kern/arm/fpu.h"

#include <stdio.h>

#include "kern/assert.h"
#include "kern/cpu_local.h"
#include "kern/arm/fpu_regs.h"
#include "kern/arm/sysreg.h"

bool Fpu::_has_d32;

namespace {

// FPSID fields as printed at start-up.
inline Mword fpsid_field(Mword fpsid, unsigned shift, Mword mask) { return (fpsid >> shift) & mask; }

enum : Mword
{
  Fpsid_subarch_d32_test = 0x7u << 17,  // not all zero: MVFR0 says how many registers
};

// Loads d0..d15 and, when the CPU has them, d16..d31 from s.
inline void load_dregs(Fpu_state const *s, bool d32)
{
  asm volatile("vldmia %0, {d0-d15}" ::"r"(s->d0_15) : "memory");
  if (d32)
    asm volatile("vldmia %0, {d16-d31}" ::"r"(s->d16_31) : "memory");
}

// Stores d0..d15 and, when the CPU has them, d16..d31 into s.
inline void store_dregs(Fpu_state *s, bool d32)
{
  asm volatile("vstmia %0, {d0-d15}" ::"r"(s->d0_15) : "memory");
  if (d32)
    asm volatile("vstmia %0, {d16-d31}" ::"r"(s->d16_31) : "memory");
}

}

void Fpu::init(unsigned cpu, bool resume)
{
  if (cpu == 0 && !resume)
    puts("FPU: Initialize");

  Fpu_regs::write_cpacr(Fpu_regs::read_cpacr() | Fpu_regs::Cpacr_cp10_cp11_full);
  Sysreg::isb();
  Fpu_regs::write_fpexc(Fpu_regs::read_fpexc() | Fpu_regs::Fpexc_en);

  Fpu &f = fpu(cpu);
  f.fpsid = Fpu_regs::read_fpsid();
  if (cpu == 0 && (f.fpsid & Fpsid_subarch_d32_test))
    _has_d32 = (Fpu_regs::read_mvfr0() & Fpu_regs::Mvfr0_simd_regs_mask) == Fpu_regs::Mvfr0_32_dregs;

  if (!resume)
    printf("FPU%d: Subarch: %x, Part: %x, Rev: %x, Var: %x, Impl: %x\n", int(cpu),
           unsigned(fpsid_field(f.fpsid, 16, 0x7f)), unsigned(fpsid_field(f.fpsid, 8, 0xff)),
           unsigned(fpsid_field(f.fpsid, 0, 0xf)), unsigned(fpsid_field(f.fpsid, 4, 0xf)),
           unsigned(fpsid_field(f.fpsid, 24, 0xff)));

  if (Sysreg::read_hcptr() & Fpu_regs::Hcptr_tcp10_tcp11)
    {
      if (!(f.fpexc & Fpu_regs::Fpexc_en))
        {
          Sysreg::write_hcptr(Sysreg::read_hcptr() & ~Fpu_regs::Hcptr_tcp10_tcp11);
          Sysreg::isb();
          Fpu_regs::write_fpexc(f.fpexc);
          Sysreg::isb();
          Fpu_regs::write_fpexc(f.fpexc | Fpu_regs::Fpexc_en);
        }
    }
  else
    {
      f.fpexc = Fpu_regs::read_fpexc();
      if (!(f.fpexc & Fpu_regs::Fpexc_en))
        Fpu_regs::write_fpexc(f.fpexc | Fpu_regs::Fpexc_en);
    }

  Sysreg::write_hcptr(Sysreg::read_hcptr() | Fpu_regs::Hcptr_tcp10_tcp11);
  Sysreg::isb();
  f.owner = nullptr;
}

void Fpu::save_state(Fpu_state *fpu_regs)
{
  assert(fpu_regs);
  Mword fpexc = Fpu_regs::read_fpexc();
  fpu_regs->fpexc = fpexc;
  Fpu_regs::write_fpexc(fpexc | Fpu_regs::Fpexc_en);
  fpu_regs->fpscr = Fpu_regs::read_fpscr();
  if (fpexc & Fpu_regs::Fpexc_ex)
    {
      fpu_regs->fpinst = Fpu_regs::read_fpinst();
      if (fpexc & Fpu_regs::Fpexc_fp2v)
        fpu_regs->fpinst2 = Fpu_regs::read_fpinst2();
    }
  store_dregs(fpu_regs, _has_d32);
}

void Fpu::read_exception_state(Fpu_state *s)
{
  bool const trapped = !is_enabled();
  if (trapped)
    enable();
  s->fpexc = Fpu_regs::read_fpexc();
  if (s->fpexc & Fpu_regs::Fpexc_ex)
    {
      s->fpinst = Fpu_regs::read_fpinst();
      if (s->fpexc & Fpu_regs::Fpexc_fp2v)
        s->fpinst2 = Fpu_regs::read_fpinst2();
    }
  if (trapped)
    disable();
}

void Fpu::restore_state(Fpu_state const *fpu_regs)
{
  assert(fpu_regs);
  Mword fpexc = fpu_regs->fpexc;
  Fpu_regs::write_fpexc(fpexc | Fpu_regs::Fpexc_en);
  Fpu_regs::write_fpscr(fpu_regs->fpscr);
  if (fpexc & Fpu_regs::Fpexc_ex)
    {
      Fpu_regs::write_fpinst(fpu_regs->fpinst);
      if (fpexc & Fpu_regs::Fpexc_fp2v)
        Fpu_regs::write_fpinst2(fpu_regs->fpinst2);
    }
  load_dregs(fpu_regs, _has_d32);
  Fpu_regs::write_fpexc(fpexc);
}

Fpu &Fpu::current() { return fpu(current_cpu()); }

bool Fpu::is_enabled() { return !(Sysreg::read_hcptr() & Fpu_regs::Hcptr_tcp10_tcp11); }

bool Fpu::is_on() { return is_enabled() && (Fpu_regs::read_fpexc() & Fpu_regs::Fpexc_en); }

// FPEXC stays in the unit: while access traps, the kernel's included, no
// one can change it, so it is the owner's when the unit opens again.
void Fpu::enable()
{
  Sysreg::write_hcptr(Sysreg::read_hcptr() & ~Fpu_regs::Hcptr_tcp10_tcp11);
  Sysreg::isb();
}

void Fpu::disable()
{
  if (!is_enabled())
    return;
  Sysreg::write_hcptr(Sysreg::read_hcptr() | Fpu_regs::Hcptr_tcp10_tcp11);
  Sysreg::isb();
}
