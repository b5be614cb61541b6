#include "kern/arm/fpu_insn.h"

namespace {

enum : Mword
{
  Ec_shift = 26,
  Ec_mask = 0x3fu << Ec_shift,
  Coproc_fp = 10,
  Coproc_simd = 11,
  Psr_flags_shift = 28,          // N, Z, C, V in bits 31..28
  Vmrs_mask = 0x0ff00f90,
  Vmrs_bits = 0x0ef00a10,        // VMRS Rt, <reg>
  Vmrs_reg_shift = 16,
  Vmrs_reg_fpsid = 0,
  Vmrs_reg_mvfr1 = 6,
  Vmrs_reg_mvfr0 = 7,
  // The IT state: bits 7..2 in psr bits 15..10, bits 1..0 in psr bits 26..25.
  Psr_it_high_shift = 10,
  Psr_it_high_mask = 0x3fu << Psr_it_high_shift,
  Psr_it_low_shift = 25,
  Psr_it_low_mask = 0x3u << Psr_it_low_shift,
  It_cond_base_mask = 0xe0,      // the block's condition but for its lowest bit
  It_mask_bits = 0x1f,           // the lowest condition bit and the mask
  It_last = 0x7,                 // no instruction after this one in the block
};

// Bit f of entry c: condition c passes with the flags f = NZCV (N in bit 3).
// Each entry lists the flag combinations it passes for.
constexpr Unsigned16 cond_masks[16] = {
  0xf0f0,  // EQ  Z
  0x0f0f,  // NE  !Z
  0xcccc,  // CS  C
  0x3333,  // CC  !C
  0xff00,  // MI  N
  0x00ff,  // PL  !N
  0xaaaa,  // VS  V
  0x5555,  // VC  !V
  0x0c0c,  // HI  C && !Z
  0xf3f3,  // LS  !C || Z
  0xaa55,  // GE  N == V
  0x55aa,  // LT  N != V
  0x0a05,  // GT  !Z && N == V
  0xf5fa,  // LE  Z || N != V
  0xffff,  // AL
  0xffff,  // unconditional (Advanced SIMD)
};

}

bool fpu_condition_passes(Mword cond, Mword psr)
{
  return (cond_masks[cond & 0xf] >> (psr >> Psr_flags_shift)) & 1;
}

bool is_fpu_insn_arm(Mword insn)
{
  return (insn & 0xfe000000) == 0xf2000000      // Advanced SIMD data processing
         || (insn & 0xff100000) == 0xf4000000   // Advanced SIMD element or structure load/store
         || (insn & 0x0c000e00) == 0x0c000a00;  // VFP: coprocessor 10 and 11
}

bool is_fpu_insn_thumb(Mword insn)
{
  return (insn & 0xef000000) == 0xef000000
         || (insn & 0xff100000) == 0xf9000000
         || (insn & 0x0c000e00) == 0x0c000a00;
}

Fpu_id_reg vmrs_id_register(Mword insn)
{
  if ((insn & Vmrs_mask) != Vmrs_bits)
    return Fpu_id_reg::None;
  switch ((insn >> Vmrs_reg_shift) & 0xf)
    {
    case Vmrs_reg_fpsid: return Fpu_id_reg::Fpsid;
    case Vmrs_reg_mvfr1: return Fpu_id_reg::Mvfr1;
    case Vmrs_reg_mvfr0: return Fpu_id_reg::Mvfr0;
    default: return Fpu_id_reg::None;
    }
}

bool is_fpu_access_syndrome(Mword hsr)
{
  Mword const coproc = hsr & Hsr_coproc_mask;
  return (hsr & Hsr_simd) || coproc == Coproc_fp || coproc == Coproc_simd;
}

Mword fpu_trap_condition(Mword hsr)
{
  return (hsr & Hsr_cv) ? (hsr & Hsr_cond_mask) >> Hsr_cond_shift : Mword(Cond_always);
}

Mword fpu_access_syndrome(Mword err, Mword cond)
{
  Mword const replaced = Mword(Ec_mask) | Hsr_cv | Hsr_cond_mask | Hsr_coproc_mask;
  return (err & ~replaced) | (Mword(Ec_fp_access) << Ec_shift) | Hsr_cv
         | ((cond & 0xf) << Hsr_cond_shift) | Mword(Coproc_fp);
}

Mword psr_after_skip(Mword psr)
{
  Mword it = ((psr & Psr_it_high_mask) >> (Psr_it_high_shift - 2))
             | ((psr & Psr_it_low_mask) >> Psr_it_low_shift);
  if ((it & It_last) == 0)
    it = 0;
  else
    it = (it & It_cond_base_mask) | ((it << 1) & It_mask_bits);
  return (psr & ~(Psr_it_high_mask | Psr_it_low_mask))
         | ((it >> 2) << Psr_it_high_shift) | ((it & 0x3) << Psr_it_low_shift);
}
