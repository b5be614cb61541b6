// What the lazy FPU switch decides from a trapped instruction and its
// syndrome: conditions against the flags, which undefined instructions are
// FPU instructions, the ID-register reads a user VMRS may make, and the
// syndrome of a refused access.

#include <gtest/gtest.h>

#include "kern/arm/fpu_insn.h"

namespace {

enum : Mword { N = 1u << 31, Z = 1u << 30, C = 1u << 29, V = 1u << 28 };

struct Cond_case
{
  Mword cond;
  Mword passing_flags;   // one flag combination it passes with
  Mword failing_flags;   // one it fails with
};

class Fpu_condition : public ::testing::TestWithParam<Cond_case> {};

TEST_P(Fpu_condition, passes_and_fails_by_the_flags)
{
  Cond_case const c = GetParam();
  // The psr's other bits (mode, masks, Thumb) do not count.
  EXPECT_TRUE(fpu_condition_passes(c.cond, c.passing_flags | 0x1f0));
  EXPECT_FALSE(fpu_condition_passes(c.cond, c.failing_flags | 0x1f0));
}

INSTANTIATE_TEST_SUITE_P(Conditions, Fpu_condition, ::testing::Values(
  Cond_case{ 0x0, Z, C },               // EQ
  Cond_case{ 0x1, N, Z | N },           // NE
  Cond_case{ 0x2, C | V, Z },           // CS
  Cond_case{ 0x3, N, C | N },           // CC
  Cond_case{ 0x4, N | Z, Z | C },       // MI
  Cond_case{ 0x5, V, N | V },           // PL
  Cond_case{ 0x6, V | C, N | Z | C },   // VS
  Cond_case{ 0x7, Z, V | Z },           // VC
  Cond_case{ 0x8, C, C | Z },           // HI
  Cond_case{ 0x9, C | Z, C },           // LS
  Cond_case{ 0xa, N | V, N },           // GE
  Cond_case{ 0xb, V, N | V },           // LT
  Cond_case{ 0xc, N | V, N | V | Z },   // GT
  Cond_case{ 0xd, Z | N | V, N | V }    // LE
));

TEST(Fpu_condition, always_and_the_advanced_simd_space_pass_with_any_flags)
{
  for (Mword flags = 0; flags < 16; ++flags)
    {
      EXPECT_TRUE(fpu_condition_passes(0xe, flags << 28)) << flags;
      EXPECT_TRUE(fpu_condition_passes(0xf, flags << 28)) << flags;
    }
}

// Every combination of the flags: how many pass each condition.
TEST(Fpu_condition, counts_of_passing_flag_combinations)
{
  unsigned const want[14] = { 8, 8, 8, 8, 8, 8, 8, 8, 4, 12, 8, 8, 4, 12 };
  for (Mword cond = 0; cond < 14; ++cond)
    {
      unsigned passes = 0;
      for (Mword flags = 0; flags < 16; ++flags)
        passes += fpu_condition_passes(cond, flags << 28);
      EXPECT_EQ(passes, want[cond]) << cond;
    }
}

struct Insn_case
{
  Mword insn;
  bool arm;
  bool thumb;
  char const *what;
};

class Fpu_insn : public ::testing::TestWithParam<Insn_case> {};

TEST_P(Fpu_insn, recognised_in_its_state)
{
  Insn_case const c = GetParam();
  EXPECT_EQ(is_fpu_insn_arm(c.insn), c.arm) << c.what;
  EXPECT_EQ(is_fpu_insn_thumb(c.insn), c.thumb) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Encodings, Fpu_insn, ::testing::Values(
  Insn_case{ 0xecb40b20, true, true, "vldmia r4!, {d0-d15}" },
  Insn_case{ 0x0d930b00, true, true, "vldreq d0, [r3]" },
  Insn_case{ 0xeef15a10, true, true, "vmrs r5, fpscr" },
  Insn_case{ 0xeeb00b41, true, true, "vmov.f64 d0, d1" },
  Insn_case{ 0xf2200810, true, false, "vadd.i32 d0, d0, d0 (ARM)" },
  Insn_case{ 0xf3200810, true, false, "vsub.i32 d0, d0, d0 (ARM)" },
  Insn_case{ 0xef200810, false, true, "vadd.i32 d0, d0, d0 (Thumb)" },
  Insn_case{ 0xff200810, false, true, "vsub.i32 d0, d0, d0 (Thumb)" },
  Insn_case{ 0xf420070f, true, false, "vld1.8 {d0}, [r0] (ARM)" },
  Insn_case{ 0xf920070f, false, true, "vld1.8 {d0}, [r0] (Thumb)" },
  Insn_case{ 0xf430070f, false, false, "element load/store with bit 20 set: no structure access" },
  Insn_case{ 0xee100f10, false, false, "mrc p15, 0, r0, c0, c0, 0" },
  Insn_case{ 0xec510f1e, false, false, "mrrc p15: coprocessor 15" },
  Insn_case{ 0xe7f000f0, false, false, "udf" },
  Insn_case{ 0xe0800001, false, false, "add r0, r0, r1" }
));

struct Vmrs_case
{
  Mword insn;
  Fpu_id_reg reg;
};

class Fpu_vmrs : public ::testing::TestWithParam<Vmrs_case> {};

TEST_P(Fpu_vmrs, id_register_read)
{
  EXPECT_EQ(vmrs_id_register(GetParam().insn), GetParam().reg) << std::hex << GetParam().insn;
}

INSTANTIATE_TEST_SUITE_P(Reads, Fpu_vmrs, ::testing::Values(
  Vmrs_case{ 0xeef03a10, Fpu_id_reg::Fpsid },   // vmrs r3, fpsid
  Vmrs_case{ 0x0ef6ca10, Fpu_id_reg::Mvfr1 },   // vmrseq r12, mvfr1
  Vmrs_case{ 0xeef7ea10, Fpu_id_reg::Mvfr0 },   // vmrs lr, mvfr0
  Vmrs_case{ 0xeef15a10, Fpu_id_reg::None },    // vmrs r5, fpscr: user mode reads it itself
  Vmrs_case{ 0xeef85a10, Fpu_id_reg::None },    // vmrs r5, fpexc
  Vmrs_case{ 0xeee03a10, Fpu_id_reg::None },    // vmsr fpsid, r3: a write
  Vmrs_case{ 0xeef03b10, Fpu_id_reg::None }     // coprocessor 11
));

TEST(Fpu_access_syndrome, refusal_is_class_7_with_condition_and_coprocessor_10)
{
  // An undefined-instruction syndrome with IL and other ISS bits.
  EXPECT_EQ(fpu_access_syndrome(0x02000000, 0xe), 0x1fe0000au);
  EXPECT_EQ(fpu_access_syndrome(0x02000000, 0x0), 0x1f00000au);
  // A class-7 trap of coprocessor 11 with the condition "not equal": the
  // coprocessor becomes 10, the condition and bits 4..19 stay.
  EXPECT_EQ(fpu_access_syndrome(0x1f1abcdb, 0x1), 0x1f1abcdau);
  // The Advanced SIMD space (condition 0xf).
  EXPECT_EQ(fpu_access_syndrome(0x00000020, 0xf), 0x1df0002au);
}

TEST(Fpu_access_syndrome, fpu_coprocessors_and_the_simd_bit)
{
  EXPECT_TRUE(is_fpu_access_syndrome(0x1fe0000a));
  EXPECT_TRUE(is_fpu_access_syndrome(0x1fe0000b));
  EXPECT_TRUE(is_fpu_access_syndrome(0x1e000020));
  EXPECT_FALSE(is_fpu_access_syndrome(0x1fe0000e));
  EXPECT_FALSE(is_fpu_access_syndrome(0x1fe00000));
}

TEST(Fpu_access_syndrome, condition_from_the_syndrome_or_always)
{
  EXPECT_EQ(fpu_trap_condition(0x1fe0000a), 0xeu);
  EXPECT_EQ(fpu_trap_condition(0x1f30000a), 0x3u);
  // Without the valid bit the field means nothing.
  EXPECT_EQ(fpu_trap_condition(0x1e30000a), 0xeu);
}

// IT state bits: 7..2 in psr bits 15..10, 1..0 in psr bits 26..25.
Mword psr_with_it(Mword it) { return ((it >> 2) << 10) | ((it & 3) << 25); }

struct It_case
{
  Mword it, next;
  char const *what;
};

class Psr_after_skip : public ::testing::TestWithParam<It_case> {};

TEST_P(Psr_after_skip, it_block_moves_on_by_one)
{
  It_case const c = GetParam();
  Mword const others = 0xa0000030;   // N, C, Thumb, user mode
  EXPECT_EQ(psr_after_skip(others | 0x10 | psr_with_it(c.it)), others | 0x10 | psr_with_it(c.next))
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(Blocks, Psr_after_skip, ::testing::Values(
  It_case{ 0x00, 0x00, "outside a block, or in ARM state" },
  It_case{ 0x08, 0x00, "IT EQ: its only instruction" },
  It_case{ 0x04, 0x08, "ITT EQ: first, then the last, EQ" },
  It_case{ 0x0c, 0x18, "ITE EQ: first, then NE" },
  It_case{ 0x18, 0x00, "ITE EQ, at its NE instruction: the end" },
  It_case{ 0xa2, 0xa4, "ITTTT GE: first of four" },
  It_case{ 0xab, 0xb6, "ITEEE GE: first, then LT" },
  It_case{ 0xb6, 0xac, "ITEEE GE: second, then LT" }
));

}
