/*
 * Checks how Br_manager turns a demand for receive items into capability slots and writes those
 * slots into the buffer registers before a wait. The fixture's allocator hands slots out upward
 * from 0x100, so the tests can predict slot(0), slot(1) and so on, and counters[] tells which
 * slots are still taken.
 */
#include "cap_fixture.h"

#include "q7/re/util/br_manager.h"

using Vorq::Util::Br_manager;
using Demand = Q7::Type_info::Demand_t;

using Br_manager_test = Server_test;

TEST_F(Br_manager_test, demand_adds_receive_items)
{
  Br_manager b(4);
  EXPECT_EQ(0, b.alloc_buffer_demand(Demand{ 2 }));
  EXPECT_EQ(0, b.alloc_buffer_demand(Demand{ 1 }));  // already there
  EXPECT_EQ(2u, b.count());
  // Filled with ones first, so the zeros found in br[0] and br[3] must have been written by
  // setup_wait().
  memset(u->br, 0xff, sizeof(u->br));
  b.setup_wait(u);
  EXPECT_EQ(0u, u->br[0]);
  EXPECT_EQ(slot(0) | 0xe, u->br[1]);
  EXPECT_EQ(slot(1) | 0xe, u->br[2]);
  EXPECT_EQ(0u, u->br[3]);
  EXPECT_EQ(Q7::Cap(slot(1)), b.get_rcv_cap(1));
}

TEST_F(Br_manager_test, demand_limits)
{
  struct Case
  {
    Demand d;
    long result;
  } const cases[] = {
    { Demand{ 56 }, -34 },
    { Demand{ 0, 0, 1, 0 }, -22 },    // memory buffers, even with no capability
    { Demand{ 0, 0, 0, 1 }, -22 },
    { Demand{ 55 }, 0 },
  };
  for (Case const &c : cases)
    {
      Br_manager b;
      EXPECT_EQ(c.result, b.alloc_buffer_demand(c.d));
    }
}

TEST_F(Br_manager_test, out_of_slots_keeps_what_was_added)
{
  // The allocator has 4096 slots. Taking 4094 leaves two, so a demand of three runs out at its
  // last item.
  for (int i = 0; i < 4094; ++i)
    alloc.alloc();
  Br_manager b;
  EXPECT_EQ(-12, b.alloc_buffer_demand(Demand{ 3 }));
  EXPECT_EQ(2u, b.count());
  b.setup_wait(u);
  EXPECT_EQ(0u, u->br[3]);
}

TEST_F(Br_manager_test, receive_slot_indices_outside_give_nothing)
{
  Br_manager b;
  b.alloc_buffer_demand(Demand{ 2 });
  EXPECT_EQ(Q7::Cap(), b.get_rcv_cap(-1));
  EXPECT_EQ(Q7::Cap(), b.get_rcv_cap(2));
  EXPECT_EQ(-22, b.realloc_rcv_cap(-1));
  EXPECT_EQ(-22, b.realloc_rcv_cap(2));
}

TEST_F(Br_manager_test, realloc_leaves_the_old_slot_to_the_caller)
{
  Br_manager b;
  b.alloc_buffer_demand(Demand{ 2 });
  EXPECT_EQ(0, b.realloc_rcv_cap(0));
  // Slots 0 and 1 back the demand, so the replacement comes from slot(2).
  EXPECT_EQ(Q7::Cap(slot(2)), b.get_rcv_cap(0));
  EXPECT_EQ(2, counters[0]) << "old slot still allocated";
}

TEST_F(Br_manager_test, destructor_frees_its_slots)
{
  {
    Br_manager b;
    b.alloc_buffer_demand(Demand{ 3 });
  }
  EXPECT_EQ(0, counters[0]);
  EXPECT_EQ(0, counters[2]);
  // Giving slots back in the destructor makes no kernel call, so no unmap is sent.
  EXPECT_TRUE(k.calls().empty()) << "freed without a task";
}

TEST_F(Br_manager_test, plain_manager_has_no_timeouts)
{
  Br_manager b;
  EXPECT_EQ(-38, b.add_timeout(nullptr, 5));
  EXPECT_EQ(-38, b.remove_timeout(nullptr));
}
