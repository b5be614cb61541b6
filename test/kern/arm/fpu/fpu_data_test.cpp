// The FPU's bookkeeping: each CPU's record as per-CPU data, set up for CPU 0
// in place and for every further CPU by its per-CPU constructor, the slab
// the threads' register states come from, and a thread's state charged to
// its quota.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "../../kmem_alloc/kmem_test_heap.h"
#include "kernel_shim.h"
#include "kern/kmem_slab.h"
#include "kern/per_cpu_data.h"
#include "kern/ram_quota.h"
#include "kern/arm/fpu.h"

namespace {

// The boot's order: per-CPU data of CPU 0, the priority constructors, copies
// for CPUs 1 and 2 with their constructors run, then the init step of the slab.
class Fpu_data : public testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    heap = new Kmem_test::Booted(64 << 20);
    Per_cpu_data::reset();
    ASSERT_TRUE(Per_cpu_data::alloc(0));
    Fpu::init_per_cpu();
    Per_cpu_data::mark_early_ctors_done();
    for (Cpu_number c : {1u, 2u})
      {
        ASSERT_TRUE(Per_cpu_data::alloc(c));
        Per_cpu_data::run_ctors(c, true);
      }

    try
      {
        Fpu::state_slab();
        ADD_FAILURE() << "slab reachable before its init step";
      }
    catch (Kernel_assertion const &a)
      {
        EXPECT_EQ(a.expr, "_constructed");
      }
    Fpu::init_state_slab();
  }

  static void TearDownTestSuite() { delete heap; }

  static Kmem_test::Booted *heap;
};

Kmem_test::Booted *Fpu_data::heap;

TEST_F(Fpu_data, each_cpu_has_a_record_of_its_own_without_owner)
{
  for (unsigned c : {0u, 1u, 2u})
    {
      EXPECT_EQ(Fpu::fpu(c).owner, nullptr) << c;
      EXPECT_EQ(Fpu::fpu(c).fpsid, 0u) << c;
      EXPECT_EQ(Fpu::fpu(c).fpexc, 0u) << c;
    }
  Fpu::fpu(1).fpsid = 0x41023075;
  Fpu::fpu(2).fpexc = 0x40000000;
  EXPECT_EQ(Fpu::fpu(0).fpsid, 0u);
  EXPECT_EQ(Fpu::fpu(0).fpexc, 0u);
  EXPECT_EQ(Fpu::fpu(2).fpsid, 0u);
  EXPECT_EQ(Fpu::fpu(1).fpexc, 0u);
  EXPECT_NE(&Fpu::fpu(1), &Fpu::fpu(0));
  EXPECT_NE(&Fpu::fpu(1), &Fpu::fpu(2));
}

TEST_F(Fpu_data, state_slab_is_named_and_bounded)
{
  Kmem_slab *s = Fpu::state_slab();
  EXPECT_STREQ(s->name(), "Fpu state");
  EXPECT_GE(s->elem_size(), sizeof(Fpu_state));
  EXPECT_GE(s->slab_size(), Mword(Fpu::State_initial_slab));
  EXPECT_LE(s->slab_size(), Mword(Fpu::State_max_slab));
  EXPECT_GE(s->elems_per_slab(), Mword(Slab_cache::Min_elems));
}

// States over several slabs do not overlap and keep the alignment of their
// 64-bit registers, so the whole record can be written.
TEST_F(Fpu_data, states_are_separate_and_aligned_for_their_registers)
{
  Kmem_slab *s = Fpu::state_slab();
  std::vector<Fpu_state *> states;
  for (Mword i = 0; i < 3 * s->elems_per_slab(); ++i)
    {
      auto *st = static_cast<Fpu_state *>(s->alloc());
      ASSERT_NE(st, nullptr);
      EXPECT_EQ(reinterpret_cast<Address>(st) % alignof(Fpu_state), 0u);
      std::memset(st, int(i), sizeof(*st));
      states.push_back(st);
    }
  for (Mword i = 0; i < states.size(); ++i)
    {
      std::vector<unsigned char> want(sizeof(Fpu_state), static_cast<unsigned char>(i));
      EXPECT_EQ(std::memcmp(states[i], want.data(), want.size()), 0) << i;
    }
  for (Fpu_state *st : states)
    s->free(st);
}

struct Test_quota final : Ram_quota
{
  explicit Test_quota(Mword limit) : Ram_quota(nullptr, limit) {}
};

// A thread's first state: its registers zero, the unit on (restored off it
// would leave every FPU instruction undefined), the quota charged with a
// slab element and recorded for the release.
TEST_F(Fpu_data, first_state_is_charged_zero_and_on)
{
  Mword const elem = Fpu::state_slab()->elem_size();
  Test_quota q(4096);
  q.alloc(100);
  Fpu_state *s = Fpu::alloc_state(&q);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(q.used(), 100 + elem);
  EXPECT_EQ(s->fpexc, 0x40000000u);
  EXPECT_EQ(s->fpscr, 0u);
  EXPECT_EQ(s->fpinst, 0u);
  EXPECT_EQ(s->fpinst2, 0u);
  for (unsigned i = 0; i < 16; ++i)
    {
      EXPECT_EQ(s->d0_15[i], 0u) << i;
      EXPECT_EQ(s->d16_31[i], 0u) << i;
    }
  EXPECT_EQ(s->quota, &q);

  Fpu::free_state(s);
  EXPECT_EQ(q.used(), 100u);
}

// Slab elements come back dirty: a reused one is zeroed all the same.
TEST_F(Fpu_data, reused_element_starts_zero)
{
  Test_quota q(4096);
  Fpu_state *s = Fpu::alloc_state(&q);
  ASSERT_NE(s, nullptr);
  std::memset(s, 0xa5, offsetof(Fpu_state, quota));
  Fpu::free_state(s);
  Fpu_state *again = Fpu::alloc_state(&q);
  ASSERT_EQ(again, s);
  EXPECT_EQ(again->d16_31[15], 0u);
  EXPECT_EQ(again->fpscr, 0u);
  Fpu::free_state(again);
  EXPECT_EQ(q.used(), 0u);
}

// A quota without room for a whole state refuses it and stays as it was;
// a quota with exactly the room left gives it.
TEST_F(Fpu_data, quota_without_room_refuses_and_charges_nothing)
{
  Mword const elem = Fpu::state_slab()->elem_size();
  Test_quota q(4096 + elem);
  q.alloc(4096 + 1);
  EXPECT_EQ(Fpu::alloc_state(&q), nullptr);
  EXPECT_EQ(q.used(), 4096u + 1);
  q.free(1);
  Fpu_state *s = Fpu::alloc_state(&q);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(q.used(), 4096u + elem);
  Fpu::free_state(s);
  EXPECT_EQ(q.used(), 4096u);
}

}
