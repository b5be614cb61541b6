// The virtual GIC's list-register operations against a model of GICH.

#include "kern/arm/vgic.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_gich.h"
#include "kernel_shim.h"

namespace {

Mword lr(unsigned n) { return Fake_gich::lr(n); }

struct Vgic_test : testing::Test
{
  void SetUp() override
  {
    gich.regs[Vgic::Vtr] = 0x90000003;
    // All four registers start empty. The model's elsr_follows_lrs stays off in this fixture, so a
    // test has to change Elsr0 itself after a list register is written. The saved state s starts
    // as zeroes, which means no free register in its own elsr.
    gich.regs[Vgic::Elsr0] = 0xf;
  }

  Fake_gich gich;
  Vgic v{ &gich, 0x00a06000 };
  Vgic_state s{};
};

TEST(Vgic_lr, ValueOfAVirtualInterruptWord)
{
  struct Case
  {
    Unsigned32 w, lr;
  };
  // The priority moves from word bits 24-28 to register bits 23-27 and the group from bit 23 to
  // bit 30. Every value also gets the pending bit 28 and the EOI maintenance bit 19: 0x10000405
  // has priority 16, which gives 0x08000000, and with both bits and id 5 that makes 0x18080005.
  Case const cases[] = {
    { 0x0000002a, 0x1008002a },                   // id 42, priority 0, group 0
    { 0x1f8003ff, 0x5f8803ff },                   // priority 31, group 1, id 1023
    { 0x10000405, 0x18080005 },                   // id bits above 9 dropped, priority 16
    { 0xe0000000 | 0x00800000 | 7, 0x50080007 },  // word bits 29-31 ignored
  };
  for (Case const &c : cases)
    EXPECT_EQ(Vgic::lr_value(c.w), c.lr) << std::hex << c.w;
}

TEST_F(Vgic_test, InjectFillsTheLowestFreeRegisterUntilAllFourAreUsed)
{
  gich.regs[Vgic::Elsr0] = 0xfa;  // 0 and 2 in use; bits above 3 do not count
  // The answer is the register's index plus one, so that 0 can mean none was free: the low bits of
  // 0xfa are 1010, the lowest free index is 1, the result 2.
  EXPECT_EQ(v.inject(&s, 33, true), 2);
  EXPECT_EQ(gich.regs[lr(1)], 0x10080021u);  // pending, EOI maintenance, id 33
  EXPECT_EQ(s.lr[1], 0x10080021u);
  EXPECT_EQ(s.kernel_mask, 0x2u);

  gich.regs[Vgic::Elsr0] = 0xf0;
  unsigned const writes = gich.writes;
  Vgic_state const before = s;
  EXPECT_EQ(v.inject(&s, 34, true), 0);
  EXPECT_EQ(gich.writes, writes);
  // A refused injection must leave the saved state as it was, byte for byte, as well as the
  // hardware.
  EXPECT_EQ(memcmp(&before, &s, sizeof(s)), 0);
}

TEST_F(Vgic_test, InjectIntoASavedStateUsesItsEmptyRegisters)
{
  s.elsr = 0xc;
  EXPECT_EQ(v.inject(&s, 40, false), 3);
  EXPECT_EQ(v.inject(&s, 41, false), 4);
  EXPECT_EQ(v.inject(&s, 42, false), 0);
  // No hardware updates a saved state, so each injection has to clear its own bit in elsr: 0xc,
  // then 0x8, then 0.
  EXPECT_EQ(s.elsr, 0u);
  EXPECT_EQ(s.kernel_mask, 0xcu);
  EXPECT_EQ(gich.writes, 0u);
}

TEST_F(Vgic_test, RetractOfAnActiveInterrupt)
{
  // Only the copy in s is marked active, while the model's register 2 reads as 0, so the answer 1
  // rests on the copy. The index counts from 0 here, unlike the result of inject.
  s.lr[2] = Vgic::lr_value(50) | Vgic::Lr_active;
  s.kernel_mask = 0x4;
  EXPECT_EQ(v.retract(&s, 2, true, false), 1);
  EXPECT_EQ(s.kernel_mask, 0x4u);
  EXPECT_NE(s.lr[2], 0u);
  // Force gives up the kernel's claim in kernel_mask, yet the active interrupt stays in its
  // register.
  EXPECT_EQ(v.retract(&s, 2, true, true), 1);
  EXPECT_EQ(s.kernel_mask, 0u);
  EXPECT_NE(s.lr[2], 0u);
  EXPECT_EQ(gich.writes, 0u);
}

TEST_F(Vgic_test, RetractOfAPendingInterruptEmptiesItsRegister)
{
  ASSERT_EQ(v.inject(&s, 60, true), 1);
  gich.regs[Vgic::Elsr0] = 0xe;
  s.elsr = 0xe;
  EXPECT_EQ(v.retract(&s, 0, true, false), 0);
  EXPECT_EQ(gich.regs[lr(0)], 0u);
  EXPECT_EQ(s.lr[0], 0u);
  EXPECT_EQ(s.kernel_mask, 0u);
  EXPECT_EQ(s.elsr, 0xfu);
}

TEST_F(Vgic_test, SaveOfADisabledInterfaceLeavesTheStateAlone)
{
  s.vmcr = 0x1234;
  EXPECT_EQ(v.save(&s), 0);
  EXPECT_EQ(s.vmcr, 0x1234u);
  // The 0x1234 in s must not reach the hardware, since a state with En clear is not copied out.
  v.load(&s, true);  // hcr.En clear: the interface goes off
  EXPECT_EQ(gich.regs[Vgic::Hcr], 0u);
  EXPECT_EQ(gich.regs[Vgic::Vmcr], 0u);
  EXPECT_EQ(gich.regs[Vgic::Apr], 0u);
}

TEST_F(Vgic_test, SaveHidesTheKernelsCompletedInterruptsFromTheGuest)
{
  gich.regs[Vgic::Hcr] = Vgic::Hcr_en;
  gich.regs[Vgic::Vmcr] = 0x4c0000;
  gich.regs[Vgic::Misr] = Vgic::Misr_eoi;
  gich.regs[Vgic::Eisr0] = 0x2;
  gich.regs[Vgic::Elsr0] = 0xfd;
  gich.regs[Vgic::Apr] = 0x8;
  for (unsigned n = 0; n < 4; ++n)
    gich.regs[lr(n)] = 0x100 + n;
  s.kernel_mask = 0x2;
  EXPECT_EQ(v.save(&s), 1);
  EXPECT_EQ(s.hcr, Vgic::Hcr_en);
  EXPECT_EQ(s.vmcr, 0x4c0000u);
  // Register 1 ended and belongs to the kernel, so 0x2 without the mask 0x2 leaves nothing, and
  // with no guest end left the EOI status goes too.
  EXPECT_EQ(s.eisr, 0u);
  EXPECT_EQ(s.misr, 0u);
  EXPECT_EQ(s.elsr, 0xdu);
  EXPECT_EQ(s.apr[0], 0x8u);
  EXPECT_EQ(s.lr[3], 0x103u);

  // A guest interrupt ended beside it keeps the maintenance status.
  gich.regs[Vgic::Eisr0] = 0x3;
  gich.regs[Vgic::Misr] = Vgic::Misr_eoi;
  // This save returns 1 only because the one before left the interface enabled. The kernel's mask
  // is also still 0x2, so 0x3 shrinks to the guest's 0x1.
  EXPECT_EQ(v.save_and_disable(&s), 1);
  EXPECT_EQ(s.eisr, 0x1u);
  EXPECT_EQ(s.misr, Vgic::Misr_eoi);
  EXPECT_EQ(gich.regs[Vgic::Hcr], 0u);
}

TEST_F(Vgic_test, LoadWritesTheControlRegisterLast)
{
  s.hcr = Vgic::Hcr_en;
  s.vmcr = 0x11;
  s.apr[0] = 0x22;
  s.lr[0] = 0x33;
  v.load(&s, true);
  EXPECT_EQ(gich.regs[Vgic::Vmcr], 0x11u);
  EXPECT_EQ(gich.regs[Vgic::Apr], 0x22u);
  EXPECT_EQ(gich.regs[lr(0)], 0x33u);
  EXPECT_EQ(gich.regs[Vgic::Hcr], Vgic::Hcr_en);
  // The interface comes on only once the whole state is in place.
  std::vector<Mword> const expected = { Vgic::Vmcr, Vgic::Apr, lr(0), lr(1), lr(2), lr(3), Vgic::Hcr };
  EXPECT_EQ(gich.written, expected);
  v.load(&s, false);
  EXPECT_EQ(gich.regs[Vgic::Hcr], 0u);
}

TEST_F(Vgic_test, ClearEoiedFreesTheKernelsEndedRegisters)
{
  // Starts at a value that is not zero, to show that it is written even when nothing has ended.
  Unsigned32 eoied = 99;
  EXPECT_EQ(v.clear_eoied(&s, &eoied), 0);
  EXPECT_EQ(eoied, 0u);

  s.kernel_mask = 0x5;
  gich.regs[Vgic::Eisr0] = 0x7;  // register 1 is the guest's own
  gich.regs[lr(0)] = 1;
  gich.regs[lr(1)] = 2;
  gich.regs[lr(2)] = 3;
  gich.regs[Vgic::Misr] = 0;
  // Only registers both ended and owned by the kernel are emptied: 0x7 & 0x5 is 0x5, so register 1
  // keeps its value.
  EXPECT_EQ(v.clear_eoied(&s, &eoied), 1);
  EXPECT_EQ(eoied, 0x5u);
  EXPECT_EQ(s.kernel_mask, 0u);
  EXPECT_EQ(gich.regs[lr(0)], 0u);
  EXPECT_EQ(gich.regs[lr(1)], 2u);
  EXPECT_EQ(gich.regs[lr(2)], 0u);

  s.kernel_mask = 0x8;
  gich.regs[Vgic::Eisr0] = 0x8;
  gich.regs[Vgic::Misr] = Vgic::Misr_eoi;
  // The model's Misr does not drop when register 3 is emptied. With that status still standing the
  // answer is 0, although a kernel register had ended.
  EXPECT_EQ(v.clear_eoied(&s, &eoied), 0);
}

TEST_F(Vgic_test, InitStateClampsTheListRegistersToFour)
{
  struct Case
  {
    Unsigned32 vtr, stored;
  };
  // The low bits hold the number of list registers minus one, so 5 means six registers and is
  // stored as 3, for four. The upper bits are kept.
  Case const cases[] = { { 0x90000003, 0x90000003 }, { 0x90000005, 0x90000003 },
                         { 0x9000003f, 0x90000003 } };
  for (Case const &c : cases)
    {
      gich.regs[Vgic::Vtr] = c.vtr;
      for (Unsigned32 &w : s.lr)
        w = 7;
      s.apr[5] = 7;
      s.kernel_mask = 7;
      s.hcr = 1;
      v.init_state(&s);
      EXPECT_EQ(s.vtr, c.stored);
      EXPECT_EQ(s.hcr, 0u);
      EXPECT_EQ(s.lr[7], 0u);
      EXPECT_EQ(s.apr[5], 0u);
      EXPECT_EQ(s.kernel_mask, 0u);
    }

  gich.regs[Vgic::Vtr] = 0x90000002;
  EXPECT_THROW(
      {
        try
          {
            // The inner handler checks the message and throws again, because EXPECT_THROW sees
            // only the type.
            v.init_state(&s);
          }
        catch (Kernel_panic const &p)
          {
            EXPECT_STREQ(p.what(), "GIC implements fewer virtual line registers than required.");
            throw;
          }
      },
      Kernel_panic);
}

// A fresh vCPU state page is all zeroes: set up, its saved interface must
// offer all four list registers to an interrupt injected before it first runs.
TEST_F(Vgic_test, InitStateLeavesAllFourListRegistersFree)
{
  s.vmcr = 5;
  s.misr = 1;
  s.eisr = 3;
  v.init_state(&s);
  EXPECT_EQ(s.elsr, 0xfu);
  EXPECT_EQ(s.vmcr, 0u);
  EXPECT_EQ(s.misr, 0u);
  EXPECT_EQ(s.eisr, 0u);
  // These injections go by the elsr that init_state stored, and each takes the next register up
  // until the fifth finds none.
  for (int n = 1; n <= 4; ++n)
    EXPECT_EQ(v.inject(&s, 70 + n, false), n);
  EXPECT_EQ(v.inject(&s, 75, false), 0);
  EXPECT_EQ(gich.writes, 0u);
}

TEST_F(Vgic_test, VersionAndGuestInterface)
{
  EXPECT_EQ(v.version(), 2u);
  EXPECT_EQ(v.gicv_phys(), 0x00a06000u);
}

}
