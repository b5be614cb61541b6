// Where read-copy-update keeps its state: the global state built by its init
// step, the per-CPU records built for CPU 0 by the priority constructor and
// for every further CPU by its per-CPU constructor, and the current CPU's
// record reached through the per-CPU data.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fakes/fake_cpu_lock.h"
#include "../kmem_alloc/kmem_test_heap.h"
#include "kernel_shim.h"
#include "kern/per_cpu_data.h"
#include "kern/rcu.h"

namespace {
Cpu_number fake_cpu;
}

Cpu_number current_cpu() { return fake_cpu; }

namespace {

// The failed assertion's expression text of f, or "" when none failed.
template<typename F>
std::string failed_assertion(F f)
{
  try
    {
      f();
    }
  catch (Kernel_assertion const &a)
    {
      return a.expr;
    }
  return "";
}

bool counted_run(Rcu_item *) { return false; }

// The boot's order: global state before the allocator exists, then the
// per-CPU data of CPU 0 and its priority constructor; CPUs 2, 3 and 16 get
// their copies, 2 and 16 their constructors.
class Rcu_state : public testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    fake_cpu_lock_masked = true;
    EXPECT_EQ(failed_assertion([] { Rcu::rcu(); }), "_constructed");
    Rcu::init_global();
    EXPECT_EQ(failed_assertion(Rcu::init_global), "!_constructed");

    heap = new Kmem_test::Booted(64 << 20);
    Per_cpu_data::reset();
    ASSERT_TRUE(Per_cpu_data::alloc(0));
    EXPECT_EQ(failed_assertion([] { Rcu::cpu_data(0); }), "_constructed");
    Rcu::init_per_cpu();
    Per_cpu_data::mark_early_ctors_done();

    for (Cpu_number c : {2u, 3u, 16u})
      ASSERT_TRUE(Per_cpu_data::alloc(c));
    Per_cpu_data::run_all_ctors(2);
    Per_cpu_data::run_all_ctors(16);
  }

  static void TearDownTestSuite() { delete heap; }

  void SetUp() override { fake_cpu_lock_masked = false; }

  static Kmem_test::Booted *heap;
};

Kmem_test::Booted *Rcu_state::heap;

TEST_F(Rcu_state, global_state_starts_before_batch_zero_with_no_cpu_taking_part)
{
  Rcu_glbl const *g = Rcu::rcu();
  EXPECT_EQ(g->current, Signed32(Rcu_glbl::Initial_batch));
  EXPECT_EQ(g->completed, Signed32(Rcu_glbl::Initial_batch));
  EXPECT_EQ(g->next_pending, 0u);
  EXPECT_FALSE(g->lock.is_locked());
  EXPECT_EQ(g->active_mask, 0u);
}

// Every constructed copy is idle with its own empty lists: a tail that
// pointed into another CPU's record would queue there.
TEST_F(Rcu_state, every_cpu_has_an_idle_record_with_lists_of_its_own)
{
  for (Cpu_number c : {0u, 2u, 16u})
    {
      Rcu_data *d = Rcu::cpu_data(c);
      EXPECT_EQ(d->cpu, c);
      EXPECT_EQ(d->idle, 1u) << c;
      EXPECT_EQ(d->len, 0u) << c;
      for (Rcu_list *l : {&d->next_list, &d->cur_list, &d->done_list})
        {
          EXPECT_TRUE(l->empty()) << c;
          EXPECT_EQ(l->tail, &l->head) << c;
        }
    }
  EXPECT_NE(Rcu::cpu_data(2), Rcu::cpu_data(0));
  EXPECT_NE(Rcu::cpu_data(2), Rcu::cpu_data(16));
}

TEST_F(Rcu_state, a_cpu_whose_constructors_did_not_run_has_no_record)
{
  EXPECT_EQ(failed_assertion([] { Rcu::cpu_data(3); }), "_constructed");
}

// A call queues on the current CPU only, with interrupts masked for it and
// restored afterwards; the callback runs once both taking CPUs passed a
// quiescent state.
TEST_F(Rcu_state, call_queues_on_the_current_cpu_and_waits_for_every_active_one)
{
  Rcu_glbl *g = Rcu::rcu();
  fake_cpu_lock_masked = true;
  Rcu::leave_idle(Rcu::cpu_data(2), g);
  Rcu::leave_idle(Rcu::cpu_data(16), g);
  fake_cpu_lock_masked = false;

  fake_cpu = 2;
  Rcu_item item;
  Rcu::call(&item, counted_run);
  EXPECT_FALSE(fake_cpu_lock_masked);
  EXPECT_EQ(Rcu::current_data(), Rcu::cpu_data(2));
  EXPECT_EQ(Rcu::cpu_data(2)->next_list.head, &item);
  EXPECT_EQ(Rcu::cpu_data(2)->len, 1u);
  EXPECT_EQ(Rcu::cpu_data(0)->len, 0u);
  EXPECT_EQ(Rcu::cpu_data(16)->len, 0u);

  // CPU 2 alone cannot end the grace period that CPU 16 takes part in.
  fake_cpu_lock_masked = true;
  for (int i = 0; i < 5; ++i)
    Rcu::tick(Rcu::cpu_data(2), g);
  EXPECT_EQ(Rcu::cpu_data(2)->len, 1u);
  for (int i = 0; i < 3; ++i)
    {
      Rcu::tick(Rcu::cpu_data(16), g);
      Rcu::tick(Rcu::cpu_data(2), g);
    }
  EXPECT_EQ(Rcu::cpu_data(2)->len, 0u);
  EXPECT_TRUE(Rcu::cpu_data(2)->done_list.empty());

  Rcu::enter_idle(Rcu::cpu_data(2), g);
  Rcu::enter_idle(Rcu::cpu_data(16), g);
}

}
