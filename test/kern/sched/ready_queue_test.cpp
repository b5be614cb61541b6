// The ready queue against a model of 256 plain lists, and its edge cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "kern/cpu_lock.h"
#include "kern/ready_queue.h"
#include "kernel_shim.h"

namespace {

class Ready_queue_test : public ::testing::Test
{
protected:
  void SetUp() override { cpu_lock.lock(); }
  void TearDown() override { cpu_lock.clear(); }

  // Walks the queue's list of priority p from its head.
  std::deque<Sched_context *> list(unsigned p)
  {
    std::deque<Sched_context *> out;
    Sched_context *h = q.heads[p];
    if (!h)
      return out;
    Sched_context *s = h;
    do
      {
        out.push_back(s);
        s = next_of(s);
      }
    while (s != h && out.size() <= scs.size());
    return out;
  }

  // The successor in a list, found through the queue: the element that
  // becomes the head when s, at the head, is moved to the back.
  Sched_context *next_of(Sched_context *s)
  {
    Ready_queue probe = q;
    probe.heads[s->prio()] = s;
    probe.requeue(s);
    return probe.heads[s->prio()];
  }

  void expect_matches(std::vector<std::deque<Sched_context *>> const &model)
  {
    unsigned highest = 0;
    for (unsigned p = 0; p < Ready_queue::Prios; ++p)
      {
        ASSERT_EQ(list(p), model[p]) << "priority " << p;
        bool nonempty = !model[p].empty();
        EXPECT_EQ(bool(q.bitmap[p / 32] & (1u << (p % 32))), nonempty) << p;
        if (nonempty)
          highest = p;
      }
    for (unsigned w = 0; w < Ready_queue::Bitmap_words; ++w)
      EXPECT_EQ(bool(q.summary & (1u << w)), q.bitmap[w] != 0) << w;
    EXPECT_EQ(q.prio_highest, highest);
  }

  Ready_queue q;
  std::vector<Sched_context> scs = std::vector<Sched_context>(64);
};

TEST_F(Ready_queue_test, random_operations_match_the_model)
{
  std::mt19937 rng(7);
  std::vector<std::deque<Sched_context *>> model(Ready_queue::Prios);
  unsigned const prios[] = { 0, 1, 5, 31, 32, 33, 63, 64, 100, 200, 254, 255 };
  for (Sched_context &sc : scs)
    sc.set_prio(prios[rng() % std::size(prios)]);

  for (int step = 0; step < 4000; ++step)
    {
      Sched_context *sc = &scs[rng() % scs.size()];
      auto &m = model[sc->prio()];
      bool in_model = std::find(m.begin(), m.end(), sc) != m.end();
      switch (rng() % 4)
        {
        case 0:                     // enqueue at the back
        case 1:                     // enqueue at the front
          {
            bool front = rng() % 2;
            q.enqueue(sc, front);
            if (!in_model)
              front ? m.push_front(sc) : m.push_back(sc);
            break;
          }
        case 2:
          if (in_model)
            {
              q.dequeue(sc);
              m.erase(std::find(m.begin(), m.end(), sc));
            }
          break;
        case 3:                     // timeslice end of a queued or unqueued one
          q.requeue(sc);
          if (in_model)
            m.erase(std::find(m.begin(), m.end(), sc));
          m.push_back(sc);
          break;
        }
      EXPECT_EQ(sc->queued(), std::find(m.begin(), m.end(), sc) != m.end());
      if (step % 50 == 0)
        expect_matches(model);
    }
  expect_matches(model);
}

TEST_F(Ready_queue_test, highest_priority_is_found_again_after_removals)
{
  Sched_context &a = scs[0], &b = scs[1];
  a.set_prio(200);
  b.set_prio(3);
  q.enqueue(&a, false);
  q.enqueue(&b, false);
  EXPECT_EQ(q.prio_highest, 200u);
  EXPECT_EQ(q.next_to_run(), &a);
  q.dequeue(&a);
  EXPECT_EQ(q.prio_highest, 3u);
  EXPECT_EQ(q.next_to_run(), &b);
  q.dequeue(&b);
  EXPECT_EQ(q.prio_highest, 0u);
  EXPECT_EQ(q.next_to_run(), nullptr);
  EXPECT_EQ(q.summary, 0u);
}

TEST_F(Ready_queue_test, enqueue_of_a_queued_context_changes_nothing)
{
  Sched_context &a = scs[0], &b = scs[1];
  q.enqueue(&a, false);
  q.enqueue(&b, false);
  q.enqueue(&b, true);
  EXPECT_EQ(q.next_to_run(), &a);
  EXPECT_EQ(list(a.prio()).size(), 2u);
}

TEST_F(Ready_queue_test, queue_operations_need_the_cpu_lock)
{
  cpu_lock.clear();
  try
    {
      q.enqueue(&scs[0], false);
      FAIL();
    }
  catch (Kernel_assertion const &e)
    {
      EXPECT_EQ(e.expr, "cpu_lock.test()");
    }
}

// Wake-up decision: the woken one runs unless the running timeslice owner
// or the running context's scheduling context has a higher priority.
TEST_F(Ready_queue_test, wake_up_decision_table)
{
  struct Case
  {
    int current_prio;   // -1: no timeslice owner
    int crs_prio;       // -1: none
    bool current_is_woken;
    unsigned woken_prio;
    bool runs_now;
  };
  Case const cases[] = {
    { -1, -1, false, 1, true },
    { 5, -1, false, 5, true },     // equal priority preempts
    { 6, -1, false, 5, false },
    { 4, -1, false, 5, true },
    { 6, -1, true, 5, true },      // the owner itself is woken
    { -1, 6, false, 5, false },
    { -1, 5, false, 5, true },
    { 4, 6, false, 5, false },
    { 6, 4, false, 5, false },
  };
  for (Case const &c : cases)
    {
      Sched_context woken, owner, crs;
      woken.set_prio(c.woken_prio);
      owner.set_prio(c.current_prio < 0 ? 0 : c.current_prio);
      crs.set_prio(c.crs_prio < 0 ? 0 : c.crs_prio);
      q.current_sched = c.current_is_woken ? &woken : c.current_prio < 0 ? nullptr : &owner;
      if (c.current_is_woken)
        woken.set_prio(c.woken_prio);
      EXPECT_EQ(q.must_preempt(&woken, c.crs_prio < 0 ? nullptr : &crs), c.runs_now)
        << c.current_prio << " " << c.crs_prio << " " << c.woken_prio;
    }
}

}
