// VMID allocation: reuse within a generation, the rollover that keeps the
// VMIDs active on other CPUs, one TLB flush per CPU per rollover.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "../../fakes/per_cpu_copies.h"
#include "kern/arm/vmid_alloc.h"

namespace {

// The CPUs' records: copies 0 to 16 with the per-CPU constructor registered.
testing::Environment *const per_cpu_copies =
    testing::AddGlobalTestEnvironment(new Per_cpu_test::All_copies(Vmid_alloc::init_per_cpu));

Cpu_number fake_cpu;
std::vector<Unsigned64> vttbr_writes;
unsigned flushes[Cpu_max];

}

Cpu_number current_cpu() { return fake_cpu; }

namespace Vmid_hw {
void write_vttbr(Unsigned64 const *v, Mword) { vttbr_writes.push_back(*v); }
void write_vttbr_before_exit(Unsigned64 const *v, Mword) { vttbr_writes.push_back(*v); }
void flush_guest_tlbs() { ++flushes[fake_cpu]; }
}

namespace {

struct Space : Vmid_words
{
  Space() : Vmid_words{ 0, No_vmid, 0x80000000 } {}
};

class Vmid_alloc_test : public ::testing::Test
{
protected:
  // Every test starts with records as the per-CPU constructor builds them,
  // since they outlive the allocator of a test.
  void SetUp() override
  {
    for (Cpu_number c = 0; c < Per_cpu_data::Num_copies; ++c)
      Per_cpu_data::run_all_ctors(c);
    fake_cpu = 0;
    vttbr_writes.clear();
    for (unsigned &f : flushes)
      f = 0;
    set_cpu_online(1, true);
  }
  void TearDown() override { set_cpu_online(1, false); }

  void install(Space &s, Cpu_number cpu, Vmid_alloc &a)
  {
    fake_cpu = cpu;
    a.switch_space(&s, &s, cpu);
    // The table register gets the number the space holds now, a new one
    // after a rollover too: the space's copy of the value follows it.
    ASSERT_FALSE(vttbr_writes.empty());
    EXPECT_EQ(vttbr_writes.back(), s.table_phys | ((s.vmid & 0xff) << 48));
  }
};

TEST_F(Vmid_alloc_test, a_space_keeps_its_vmid_within_a_generation)
{
  Vmid_alloc a;
  Space s, t;
  install(s, 0, a);
  install(t, 0, a);
  install(s, 0, a);
  EXPECT_EQ(s.vmid, 0x100u);
  EXPECT_EQ(t.vmid, 0x101u);
  ASSERT_EQ(vttbr_writes.size(), 3u);
  EXPECT_EQ(vttbr_writes[2], 0x80000000ull);
  EXPECT_EQ(vttbr_writes[1], 0x80000000ull | (1ull << 48));
  EXPECT_EQ(a.current_vm_space(0), &s);
  EXPECT_EQ(flushes[0], 0u);
}

TEST_F(Vmid_alloc_test, every_cpu_starts_with_no_vmid_and_no_space)
{
  Vmid_alloc a;
  for (Cpu_number c : { Cpu_number(0), Cpu_number(2), Cpu_number(Cpu_invalid) })
    {
      EXPECT_EQ(a.active(c), Vmid_alloc::No_vmid);
      EXPECT_EQ(a.reserved(c), Vmid_alloc::No_vmid);
      EXPECT_EQ(a.current_vm_space(c), nullptr);
    }
}

TEST_F(Vmid_alloc_test, the_257th_space_rolls_over_and_active_vmids_survive)
{
  Vmid_alloc a;
  std::vector<Space> spaces(257);
  install(spaces[0], 1, a);               // stays active on CPU 1
  for (unsigned i = 1; i < 256; ++i)
    install(spaces[i], 0, a);
  EXPECT_EQ(a.generation(), 0x100u);
  EXPECT_EQ(flushes[0] + flushes[1], 0u);

  install(spaces[256], 0, a);             // no number left
  EXPECT_EQ(a.generation(), 0x200u);
  EXPECT_EQ(flushes[0], 1u);
  EXPECT_EQ(spaces[256].vmid & ~0xffull, 0x200u);
  // Numbers reserved for the spaces active at the rollover are not given out.
  EXPECT_NE(spaces[256].vmid & 0xff, 0u);
  EXPECT_NE(spaces[256].vmid & 0xff, 255u);

  // CPU 1 goes on with its space: same number, new generation, one flush.
  install(spaces[0], 1, a);
  EXPECT_EQ(spaces[0].vmid, 0x200u);
  EXPECT_EQ(flushes[1], 1u);
  install(spaces[0], 1, a);
  EXPECT_EQ(flushes[1], 1u);

  // A space that was not active gets a fresh number on its next switch.
  install(spaces[5], 0, a);
  EXPECT_EQ(spaces[5].vmid & ~0xffull, 0x200u);
  std::set<Unsigned64> seen{ spaces[0].vmid, spaces[255].vmid, spaces[256].vmid };
  EXPECT_EQ(seen.count(spaces[5].vmid), 0u);
  EXPECT_EQ(flushes[0], 1u);
}

// A CPU on its way up is left out of a rollover: it must not go on with
// the old generation's numbers, which the rollover may give out again.
TEST_F(Vmid_alloc_test, a_cpu_not_yet_online_at_a_rollover_takes_the_new_generation)
{
  Vmid_alloc a;
  std::vector<Space> spaces(257);
  install(spaces[0], 2, a);
  install(spaces[1], 2, a);
  for (unsigned i = 2; i < 257; ++i)
    install(spaces[i], 0, a);
  ASSERT_EQ(a.generation(), 0x200u);
  install(spaces[0], 2, a);
  EXPECT_EQ(spaces[0].vmid & ~0xffull, 0x200u);
}

TEST_F(Vmid_alloc_test, generation_skips_the_value_of_an_all_ones_word)
{
  Vmid_alloc a(0xfffffffffffffe00ull);
  std::vector<Space> spaces(257);
  for (Space &s : spaces)
    install(s, 0, a);
  EXPECT_EQ(a.generation(), 0u);          // 0x...ff00 was skipped
  for (Space const &s : spaces)
    EXPECT_NE(s.vmid, Vmid_alloc::No_vmid);
}

}
