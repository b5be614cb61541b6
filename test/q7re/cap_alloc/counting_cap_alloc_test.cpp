/*
 * Drives a Counting_cap_alloc over 4096 slots, numbered from 0x40, against a fake kernel that
 * records each call. The counters and the first free slot live in the fixture, so tests can read
 * and set them directly. A counter is 0 for a free slot and 2 after alloc; each take adds one
 * until it saturates at 255. The last release, or a free, puts the slot back and makes one unmap
 * call if the task handle allows it.
 */
#include "fake_kernel.h"

#include "q7/re/util/counting_cap_alloc.h"

#include <set>
#include <thread>

using Q7::Cap;
using Vorq::Util::Counting_cap_alloc;

namespace {

enum : long { Bias = 0x40 };

class Cap_alloc_test : public Fake_kernel_test
{
protected:
  void SetUp() override
  {
    Fake_kernel_test::SetUp();
    // The own task answers unmaps; the kernel log takes a panic's text.
    k.objects[1] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
    k.objects[5] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
  }

  // Handles carry the slot number from bit 12 up: slot(0) is 0x40 << 12 = 0x40000, and its counter
  // is counters[0].
  Cap slot(int i) const { return Cap(q7_umword_t(i + Bias) << 12); }

  unsigned char counters[Counting_cap_alloc::Size];
  long first_free = Bias;
  Counting_cap_alloc a{ counters, &first_free };
};

}

TEST_F(Cap_alloc_test, construction_moves_the_first_free_slot)
{
  EXPECT_EQ(Bias + 4096, first_free);
  EXPECT_EQ(slot(0), a.alloc());
  EXPECT_EQ(2, counters[0]);
}

TEST_F(Cap_alloc_test, all_slots_then_none)
{
  std::set<q7_umword_t> got;
  for (int i = 0; i < 4096; ++i)
    got.insert(a.alloc().cap());
  EXPECT_EQ(4096u, got.size());
  EXPECT_EQ(slot(4095).cap(), *got.rbegin());
  EXPECT_EQ(Cap(0xfffff800), a.alloc());
  EXPECT_TRUE(k.calls().empty()) << "allocation makes no system call";
}

// Ten allocations put the hint at 10 and the free pulls it back to 3. The second search starts at
// 4 and passes the taken slots up to 10.
TEST_F(Cap_alloc_test, hint_drops_to_a_freed_slot)
{
  for (int i = 0; i < 10; ++i)
    a.alloc();
  a.free(slot(3), Cap(), 0);
  EXPECT_EQ(slot(3), a.alloc());
  EXPECT_EQ(slot(10), a.alloc());
}

TEST_F(Cap_alloc_test, search_wraps_to_the_start)
{
  for (int i = 0; i < 4096; ++i)
    a.alloc();
  a.free(slot(5), Cap(), 0);
  a.free(slot(4095), Cap(), 0);
  EXPECT_EQ(slot(5), a.alloc());     // the hint went down to 5
  EXPECT_EQ(slot(4095), a.alloc());  // onwards from 6 to the end
  a.free(slot(7), Cap(), 0);
  // hint is 7 again; take it, then the search starts at 8, finds nothing up
  // to the end and wraps once to find nothing either
  EXPECT_EQ(slot(7), a.alloc());
  EXPECT_EQ(Cap(), a.alloc());
}

// Clearing the counter by hand bypasses free, so the hint stays at the end and only a wrap can
// find slot 0.
TEST_F(Cap_alloc_test, hint_at_the_end_wraps_to_index_zero)
{
  for (int i = 0; i < 4096; ++i)
    a.alloc();
  // hint = 4096 = size now
  counters[0] = 0;
  EXPECT_EQ(slot(0), a.alloc());
}

// alloc sets 2, so 253 takes reach 255, and the take after that adds neither a count nor a second
// warning. The release leaves 255 too, since the true number of references is no longer known.
TEST_F(Cap_alloc_test, saturation_warns_once_and_keeps_the_slot)
{
  Cap c = a.alloc();
  testing::internal::CaptureStdout();
  for (int i = 0; i < 253; ++i)
    a.take(c);
  a.take(c);
  fflush(stdout);
  EXPECT_EQ("Cap_alloc: Warning: Reference counter of cap 0x40 now saturated!\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(255, counters[0]);
  EXPECT_FALSE(a.release(c, Cap(0x1000), 0x80000000));
  EXPECT_EQ(255, counters[0]);
  EXPECT_TRUE(k.calls().empty());
}

// The counter goes from 2 to 3 and back to 2; a release at 2 is the last one and leaves 0. The
// third word of the unmap is 0x40 << 12 | 0x37 = 0x40037.
TEST_F(Cap_alloc_test, last_release_unmaps_and_frees)
{
  Cap c = a.alloc();
  a.take(c);
  EXPECT_FALSE(a.release(c, Cap(0x1000), 0x80000000));
  EXPECT_TRUE(k.calls().empty());
  EXPECT_TRUE(a.release(c, Cap(0x1000), 0x80000000));
  EXPECT_EQ(0, counters[0]);

  auto unmaps = k.calls_to(1);
  ASSERT_EQ(1u, unmaps.size());
  EXPECT_EQ(0x1003u, unmaps[0].sel);
  EXPECT_EQ(0xfff50003u, unmaps[0].tag);
  EXPECT_EQ(1u, unmaps[0].mr(0));
  EXPECT_EQ(0x80000000u, unmaps[0].mr(1));
  EXPECT_EQ((q7_umword_t(Bias) << 12) | 0x37, unmaps[0].mr(2));
}

// free tests bit 11 of the task, release compares with the invalid handle.
TEST_F(Cap_alloc_test, which_task_handles_make_an_unmap)
{
  struct Case
  {
    bool use_release;
    q7_umword_t task;
    size_t unmaps;
  } const cases[] = {
    { true, 0xfffff800, 0 },
    { true, 0xfffff801, 1 },
    { false, 0xfffff800, 0 },
    { false, 0xfffff801, 0 },
    { false, 0x1000, 1 },
  };
  for (Case const &c : cases)
    {
      k.reset();
      k.objects[1] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
      Cap s = a.alloc();
      if (c.use_release)
        EXPECT_TRUE(a.release(s, Cap(c.task), 0x80000000));
      else
        a.free(s, Cap(c.task), 0x80000000);
      EXPECT_EQ(c.unmaps, k.calls().size()) << std::hex << c.task;
      EXPECT_EQ(0, counters[(s.cap() >> 12) - Bias]);
    }
}

// The handles stand for slots 5, 63 and 4160, while the range is 64 to 4159. The task handle is
// one that would make an unmap, so a missed range check shows up as a call.
TEST_F(Cap_alloc_test, handles_outside_the_range_are_ignored)
{
  Cap c = a.alloc();
  for (Cap outside : { Cap(0x5000), Cap((Bias - 1) << 12), Cap(q7_umword_t(Bias + 4096) << 12) })
    {
      a.take(outside);
      a.free(outside, Cap(0x1000), 0x80000000);
      EXPECT_FALSE(a.release(outside, Cap(0x1000), 0x80000000));
    }
  EXPECT_TRUE(k.calls().empty());
  EXPECT_EQ(2, counters[(c.cap() >> 12) - Bias]);
}

// Slot 9 was never handed out, so its counter is 0. free and release each have an assertion of
// their own, told apart by the number in the logged text.
TEST_F(Cap_alloc_test, freeing_a_free_slot_is_fatal)
{
  struct Case
  {
    bool use_release;
    char const *line;
  } const cases[] = { { false, "328" }, { true, "366" } };
  for (Case const &c : cases)
    {
      k.reset();
      std::string logged;
      k.objects[5] = [&](Fake::Call const &call, q7_utcb *) {
        logged.assign(reinterpret_cast<char const *>(&call.utcb.mr[2]), call.mr(1));
        return Fake::Reply{};
      };
      if (c.use_release)
        EXPECT_THROW(a.release(slot(9), Cap(), 0), Fake::Blocked_forever);
      else
        EXPECT_THROW(a.free(slot(9), Cap(), 0), Fake::Blocked_forever);
      EXPECT_EQ(std::string("include/q7/re/util/counting_cap_alloc:") + c.line
                  + ": Assertion \"!_items[c].is_free()\" failed.\n",
                logged);
    }
}

TEST_F(Cap_alloc_test, concurrent_allocations_never_share_a_slot)
{
  // 4000 allocations fit into the 4096 slots, so none may fail, and a slot given out twice would
  // make the set smaller.
  enum { Threads = 4, Each = 1000 };
  std::vector<q7_umword_t> got[Threads];
  std::vector<std::thread> ts;
  for (int t = 0; t < Threads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < Each; ++i)
        got[t].push_back(a.alloc().cap());
    });
  for (auto &t : ts)
    t.join();
  std::set<q7_umword_t> all;
  for (auto &g : got)
    all.insert(g.begin(), g.end());
  EXPECT_EQ(size_t(Threads * Each), all.size());
  EXPECT_EQ(0u, all.count(0xfffff800));
}

TEST_F(Cap_alloc_test, concurrent_takes_are_all_counted)
{
  // 200 takes bring the counter to 202, which stays below 255, where takes stop counting. The 200
  // releases lead back to 2, and one more is the last.
  enum { Threads = 4, Each = 50 };
  Cap c = a.alloc();
  std::vector<std::thread> ts;
  for (int t = 0; t < Threads; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < Each; ++i)
        a.take(c);
    });
  for (auto &t : ts)
    t.join();
  EXPECT_EQ(2 + Threads * Each, counters[0]);
  for (int i = 0; i < Threads * Each; ++i)
    ASSERT_FALSE(a.release(c, Cap(), 0));
  EXPECT_TRUE(a.release(c, Cap(), 0));
}

// The handle is kept until the release that unmaps and then becomes Cap(), so a further release
// has no slot to give back. A null allocator has to be accepted as well.
TEST_F(Cap_alloc_test, counted_cap_releases_once_it_is_the_last)
{
  Cap c = a.alloc();
  a.take(c);
  Vorq::Counted_cap cc(c, &a);
  cc.release();
  EXPECT_EQ(c, cc.cap());
  cc.release();
  EXPECT_EQ(Cap(), cc.cap());
  EXPECT_EQ(1u, k.calls_to(1).size());
  cc.release();
  Vorq::Counted_cap(c, nullptr).release();
}
