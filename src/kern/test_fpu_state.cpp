#ifdef Q7_TEST_BUILD

#include "kern/test_fpu_state.h"

#include <stdio.h>

#include "kern/kmem_slab.h"
#include "kern/panic.h"
#include "kern/arm/fpu.h"
#include "kern/arm/fpu_regs.h"
#include "kern/arm/sysreg.h"

namespace {

enum : Unsigned32
{
  D_regs = 32,
  Pattern_high = 0x0fd00000,     // register i holds Pattern_high:i (an odd double)
  Fpscr_pattern = 0x03c00000,    // DN, FZ and a rounding mode: all writable
};

Unsigned64 pattern(unsigned i) { return (Unsigned64(Pattern_high | i) << 32) | (0xa5a50000 | i); }

// The kernel itself never uses these registers, so a test may load them.
void load_all(Unsigned64 const *v)
{
  asm volatile("vldmia %0, {d0-d15}" ::"r"(v) : "memory");
  asm volatile("vldmia %0, {d16-d31}" ::"r"(v + 16) : "memory");
}

void store_all(Unsigned64 *v)
{
  asm volatile("vstmia %0, {d0-d15}" ::"r"(v) : "memory");
  asm volatile("vstmia %0, {d16-d31}" ::"r"(v + 16) : "memory");
}

}

void test_fpu_state()
{
  // HYP reaches the unit only while lower modes do; the lazy switch opens
  // it the same way before it moves a thread's state.
  Mword const hcptr = Sysreg::read_hcptr();
  Sysreg::write_hcptr(hcptr & ~Mword(Fpu_regs::Hcptr_tcp10_tcp11));
  Sysreg::isb();
  Fpu_regs::write_fpexc(Fpu_regs::read_fpexc() | Fpu_regs::Fpexc_en);

  Unsigned64 values[D_regs], zeros[D_regs] = {}, back[D_regs];
  for (unsigned i = 0; i < D_regs; ++i)
    values[i] = pattern(i);
  load_all(values);
  Fpu_regs::write_fpscr(Fpscr_pattern);

  auto *saved = static_cast<Fpu_state *>(Fpu::state_slab()->alloc());
  if (!saved)
    panic("FPU test: no memory for a state");
  Fpu::save_state(saved);
  load_all(zeros);
  Fpu_regs::write_fpscr(0);
  Fpu::restore_state(saved);
  store_all(back);

  unsigned same = 0;
  for (unsigned i = 0; i < D_regs; ++i)
    same += back[i] == values[i];
  printf("fpu state: d32=%d, %u of %u registers back, fpscr %08lx, unit %s\n",
         Fpu::has_d32(), same, unsigned(D_regs), (unsigned long)Fpu_regs::read_fpscr(),
         (Fpu_regs::read_fpexc() & Fpu_regs::Fpexc_en) ? "enabled" : "disabled");
  Fpu::state_slab()->free(saved);

  Sysreg::write_hcptr(hcptr);
  Sysreg::isb();
}

#endif
