// The core table: which coherency bits each supported core gets, chosen by
// the main ID register without variant and revision, and when the set-up
// may leave the register (and the caches) alone.

#include <gtest/gtest.h>

#include "kernel_shim.h"
#include "kern/arm/cpu_core_table.h"

TEST(Core_table, Cores_are_found_whatever_their_variant_and_revision)
{
  struct { Mword midr; Core_setup::Reg reg; Unsigned64 value; } const cases[] = {
    { 0x410fc075, Core_setup::Reg::Actlr, 0x40 },     // the board's Cortex-A7 r0p5
    { 0x413fc072, Core_setup::Reg::Actlr, 0x40 },     // another A7 variant
    { 0x412fc09a, Core_setup::Reg::Actlr, 0x41 },     // Cortex-A9
    { 0x414fc0f0, Core_setup::Reg::Actlr, 0x41 },     // Cortex-A15 (QEMU's virt)
    { 0x410fd034, Core_setup::Reg::Cpuectlr, 0x40 },  // Cortex-A53
  };
  for (auto const &c : cases)
    {
      Core_setup const *s = find_core_setup(c.midr);
      ASSERT_NE(s, nullptr) << std::hex << c.midr;
      EXPECT_EQ(s->reg, c.reg);
      EXPECT_EQ(s->value, c.value);
    }
}

TEST(Core_table, Other_cores_get_nothing)
{
  for (Mword midr : { 0x410fc0a0u, 0x410fd0b0u, 0x510f06f0u, 0u })
    EXPECT_EQ(find_core_setup(midr), nullptr) << std::hex << midr;
}

TEST(Core_table, Register_values)
{
  Core_setup const &a7 = *find_core_setup(0x410fc075);
  Core_setup const &a9 = *find_core_setup(0x410fc090);
  struct { Core_setup const *core; Unsigned64 current, expected; bool changed; } const cases[] = {
    // The SMP bit already set: nothing is written and nothing cleaned.
    { &a7, 0x00000040, 0x00000040, false },
    { &a7, 0x00006040, 0x00006040, false },
    // Bits outside the mask are not kept when the register is written.
    { &a7, 0x00006000, 0x00000040, true },
    { &a9, 0x00000040, 0x00000041, true },
    { &a9, 0x00000041, 0x00000041, false },
  };
  for (auto const &c : cases)
    {
      bool changed = !c.changed;
      EXPECT_EQ(core_setup_value(*c.core, c.current, &changed), c.expected) << std::hex << c.current;
      EXPECT_EQ(changed, c.changed) << std::hex << c.current;
    }
}
