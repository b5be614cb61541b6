#pragma once
// What the lazy FPU switch decides from a trapped instruction and the
// syndrome alone: whether an undefined instruction is an FPU instruction,
// whether its condition passes, which ID register a VMRS reads, and the
// syndrome of a refused FPU access.

#include "types/types.h"

enum : Mword
{
  Ec_fp_access = 0x07,           // FP/Advanced SIMD access trapped by HCPTR
  Hsr_cv = 1u << 24,             // the condition field below is valid
  Hsr_cond_shift = 20,
  Hsr_cond_mask = 0xfu << Hsr_cond_shift,
  Hsr_coproc_mask = 0xf,
  Hsr_simd = 1u << 5,            // class 0x07: an Advanced SIMD access
  Cond_always = 0xe,
  Insn_cond_shift = 28,
};

// Whether the condition cond (instruction bits 28..31) passes with the N,
// Z, C and V flags of psr. Condition 0xf passes: it marks the unconditional
// Advanced SIMD encodings.
bool fpu_condition_passes(Mword cond, Mword psr);

// Whether insn is an FPU instruction: in ARM state, or in Thumb state with
// the first halfword in the upper half.
bool is_fpu_insn_arm(Mword insn);
bool is_fpu_insn_thumb(Mword insn);

// The VFP ID registers a user VMRS may read through the kernel.
enum class Fpu_id_reg { None, Fpsid, Mvfr1, Mvfr0 };

// Which ID register insn reads with VMRS, None for any other instruction.
Fpu_id_reg vmrs_id_register(Mword insn);

// Whether a class-0x07 syndrome is an access to the FPU (and not to another
// coprocessor).
bool is_fpu_access_syndrome(Mword hsr);

// The condition a class-0x07 trap reports: its condition field when valid,
// else always.
Mword fpu_trap_condition(Mword hsr);

// The psr to go on with after the kernel stepped over the instruction
// trapped with psr: in a Thumb IT block the block moves on by one
// instruction, as it would have, had the instruction run.
Mword psr_after_skip(Mword psr);

// The syndrome a refused FPU access goes to the exception handler with:
// class 0x07 with the instruction's condition and coprocessor 10, the
// other bits of err kept.
Mword fpu_access_syndrome(Mword err, Mword cond);
