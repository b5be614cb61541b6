#pragma once
// The VFP/Advanced SIMD system registers and the coprocessor access control.

#include "kern/arm/sysreg.h"

namespace Fpu_regs {

#define Q7_VFP_RW(name)                                                          \
  inline Mword read_##name()                                                     \
  {                                                                              \
    Mword v;                                                                     \
    Q7_ARM_INSN("vmrs %0, " #name : "=r"(v));                                   \
    return v;                                                                    \
  }                                                                              \
  inline void write_##name(Mword v) { Q7_ARM_INSN("vmsr " #name ", %0" ::"r"(v) : "memory"); }

Q7_VFP_RW(fpsid)     // system ID
Q7_VFP_RW(fpscr)     // status and control
Q7_VFP_RW(fpexc)     // exception control: enable, exception state
Q7_VFP_RW(fpinst)    // the instruction that caused an exception
Q7_VFP_RW(fpinst2)   // the second one of that exception
Q7_VFP_RW(mvfr0)     // media and VFP features 0
Q7_VFP_RW(mvfr1)     // media and VFP features 1
#undef Q7_VFP_RW

Q7_CP15_RW32(cpacr, 0, c1, c0, 2)   // coprocessor access control

enum : Mword
{
  Fpexc_en = 1u << 30,        // the unit is enabled
  Fpexc_ex = 1u << 31,        // exception state: FPINST is valid
  Fpexc_fp2v = 1u << 28,      // FPINST2 is valid as well
  Cpacr_cp10_cp11_full = 0x00f00000,
  Hcptr_tcp10_tcp11 = 0xc00,  // trap lower-mode CP10/CP11 accesses
  Mvfr0_simd_regs_mask = 0xf,
  Mvfr0_32_dregs = 2,
};

}
