#include "kern/ram_quota.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

// A quota whose deletion is counted instead of freeing memory.
struct Counted_quota final : Ram_quota
{
  Counted_quota(Ram_quota *parent, Mword limit) : Ram_quota(parent, limit) {}
  ~Counted_quota() override { ++deletions; }
  static void operator delete(void *) {}
  static inline int deletions = 0;
};

struct Ram_quota_test : testing::Test
{
  void SetUp() override { Counted_quota::deletions = 0; }
};

TEST_F(Ram_quota_test, LimitIsReachedExactlyAndNotPassed)
{
  Counted_quota q(nullptr, 4096);
  EXPECT_TRUE(q.alloc(4096));
  EXPECT_FALSE(q.alloc(1));
  EXPECT_EQ(q.used(), 4096u);
  q.free(4096);
  EXPECT_EQ(q.used(), 0u);
  EXPECT_TRUE(q.alloc(1));
}

TEST_F(Ram_quota_test, NegativeChargeIsRefused)
{
  Counted_quota limited(nullptr, 4096), unlimited(nullptr, 0);
  for (Ram_quota *q : {static_cast<Ram_quota *>(&limited), static_cast<Ram_quota *>(&unlimited)})
    {
      EXPECT_FALSE(q->alloc(-1));
      EXPECT_FALSE(q->alloc(Smword(0x80000000)));
      EXPECT_EQ(q->used(), 0u);
    }
}

TEST_F(Ram_quota_test, UnlimitedQuotaCountsNothing)
{
  Counted_quota q(nullptr, 0);
  EXPECT_TRUE(q.alloc(0x7fffffff));
  EXPECT_TRUE(q.alloc(0x7fffffff));
  EXPECT_EQ(q.used(), 0u);
  q.free(12345);
  EXPECT_EQ(q.used(), 0u);
  q.mark_dead();
  EXPECT_FALSE(q.dead());
  EXPECT_TRUE(q.alloc(1));
  EXPECT_EQ(Counted_quota::deletions, 0);
}

TEST_F(Ram_quota_test, HugeLimitNeverReachesTheDeadMark)
{
  Counted_quota q(nullptr, 0xffffffff);
  EXPECT_TRUE(q.alloc(0x7fffffff));
  EXPECT_FALSE(q.alloc(1));
  EXPECT_FALSE(q.dead());
  q.free(0x7fffffff);
  EXPECT_EQ(q.used(), 0u);
  EXPECT_EQ(Counted_quota::deletions, 0);
}

TEST_F(Ram_quota_test, DeadQuotaRefusesAndIsDeletedByItsLastRelease)
{
  Counted_quota q(nullptr, 4096);
  ASSERT_TRUE(q.alloc(100));
  q.mark_dead();
  EXPECT_TRUE(q.dead());
  EXPECT_EQ(q.used(), 0x80000000u | 101);
  EXPECT_FALSE(q.alloc(1));
  q.free(100);
  EXPECT_EQ(Counted_quota::deletions, 0);
  q.free(1);  // the extra charge of the dead mark
  EXPECT_EQ(Counted_quota::deletions, 1);
}

// A hold keeps the quota without taking any of its budget; the last of a
// dead quota's holds and charges deletes it, and a dead one takes no hold.
TEST_F(Ram_quota_test, HoldsKeepTheQuotaOutsideTheLimit)
{
  Counted_quota q(nullptr, 4096);
  ASSERT_TRUE(q.hold());
  EXPECT_TRUE(q.alloc(4096)) << "the hold took some of the limit";
  EXPECT_FALSE(q.alloc(1));
  q.mark_dead();
  EXPECT_FALSE(q.hold());
  EXPECT_FALSE(q.release_dead_mark());
  q.free(4096);
  EXPECT_EQ(Counted_quota::deletions, 0) << "deleted while held";
  q.release_hold();
  EXPECT_EQ(Counted_quota::deletions, 1);
}

TEST_F(Ram_quota_test, RootQuotaIsUnlimitedAndPublished)
{
  Counted_quota q(nullptr, 77);
  ASSERT_TRUE(q.alloc(10));
  Ram_quota::init_root(&q);
  EXPECT_EQ(Ram_quota::root(), &q);
  EXPECT_EQ(q.parent(), nullptr);
  EXPECT_TRUE(q.unlimited());
  EXPECT_EQ(q.used(), 0u);
  EXPECT_TRUE(q.alloc(4096));
}

// Threads charge and release at random against one small limit: the count
// never leaves [0, limit], and once they stop it is exactly what they hold.
TEST_F(Ram_quota_test, ConcurrentChargesStayWithinTheLimit)
{
  constexpr Mword limit = 10000;
  constexpr unsigned nr_threads = 4;
  Counted_quota q(nullptr, limit);
  std::atomic<bool> out_of_range{false};
  std::atomic<unsigned> refused{0};
  std::vector<Mword> held[nr_threads];

  auto worker = [&](unsigned seed, std::vector<Mword> &mine) {
    for (int i = 0; i < 20000; ++i)
      {
        seed = seed * 1103515245 + 12345;
        Mword bytes = 1 + (seed >> 16) % 700;
        if ((seed & 0x100) || mine.empty())
          {
            if (q.alloc(bytes))
              mine.push_back(bytes);
            else
              ++refused;
          }
        else
          {
            q.free(mine.back());
            mine.pop_back();
          }
        if (q.used() > limit)
          out_of_range = true;
      }
  };

  std::vector<std::thread> threads;
  for (unsigned t = 0; t < nr_threads; ++t)
    threads.emplace_back(worker, 17 + t * 7919, std::ref(held[t]));
  for (auto &t : threads)
    t.join();

  EXPECT_FALSE(out_of_range);
  EXPECT_GT(refused, 0u) << "the limit was never reached";
  Mword still_held = 0;
  for (auto const &mine : held)
    for (Mword b : mine)
      still_held += b;
  EXPECT_EQ(q.used(), still_held);
  for (auto const &mine : held)
    for (Mword b : mine)
      q.free(b);
  EXPECT_EQ(q.used(), 0u);
}

// A quota marked dead while other threads still charge and release is
// deleted exactly once, by whichever release brings it back to the mark.
TEST_F(Ram_quota_test, ConcurrentReleasesDeleteADeadQuotaOnce)
{
  for (int round = 0; round < 20; ++round)
    {
      Counted_quota::deletions = 0;
      Counted_quota q(nullptr, 1 << 20);
      std::atomic<bool> go{false};
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
          while (!go)
            ;
          for (int i = 0; i < 1000; ++i)
            if (q.alloc(8))
              q.free(8);
        });
      go = true;
      q.mark_dead();
      for (auto &t : threads)
        t.join();
      EXPECT_EQ(Counted_quota::deletions, 0);
      q.free(1);
      EXPECT_EQ(Counted_quota::deletions, 1);
    }
}

}
