// Sender lists: priority order, first come first served within a priority.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kern/sender.h"
#include "kernel_shim.h"

namespace {

class Test_sender final : public Sender
{
public:
  void deliver_message(Thread *, bool) override {}
  void receiver_gone() override {}
  void set_label(Mword l) { _snd_label = l; }
};

std::vector<Prio_list_elem *> served(Prio_list const &l)
{
  std::vector<Prio_list_elem *> out;
  for (Prio_list_elem *e = l.first(); e && out.size() < 1000; e = l.next(e))
    out.push_back(e);
  return out;
}

TEST(Prio_list, same_priority_is_served_in_arrival_order_higher_first)
{
  Prio_list l;
  Test_sender a, b, c, d;
  a.enqueue_in_sender_list(&l, 5);
  b.enqueue_in_sender_list(&l, 5);
  c.enqueue_in_sender_list(&l, 5);
  d.enqueue_in_sender_list(&l, 6);
  EXPECT_EQ(served(l), (std::vector<Prio_list_elem *>{ &d, &a, &b, &c }));
  EXPECT_EQ(a.wait_queue(), &l);
}

TEST(Prio_list, removing_the_first_arrival_promotes_the_next)
{
  Prio_list l;
  Test_sender hi, a, b, lo;
  hi.enqueue_in_sender_list(&l, 9);
  a.enqueue_in_sender_list(&l, 5);
  b.enqueue_in_sender_list(&l, 5);
  lo.enqueue_in_sender_list(&l, 1);
  a.dequeue_from_sender_list();
  EXPECT_EQ(served(l), (std::vector<Prio_list_elem *>{ &hi, &b, &lo }));
  EXPECT_FALSE(a.in_sender_list());
  EXPECT_EQ(a.wait_queue(), nullptr);
  hi.dequeue_from_sender_list();
  EXPECT_EQ(l.first(), &b);
}

// A vCPU's "a sender waits" flag is the list's own: set while any sender
// waits, cleared only when the last one left, whichever way they leave;
// the word's other bits stay.
TEST(Prio_list, the_mirrored_flag_is_set_exactly_while_senders_wait)
{
  Prio_list l;
  Test_sender a, b, c;
  Unsigned16 pending = 0x8000;
  a.enqueue_in_sender_list(&l, 3);
  l.mirror_into(&pending);
  EXPECT_EQ(pending, 0x8001) << "a list that holds a sender already";
  b.enqueue_in_sender_list(&l, 7);
  c.enqueue_in_sender_list(&l, 3);
  struct Step
  {
    Test_sender *leaves;
    Unsigned16 after;
  };
  Step const steps[] = { { &b, 0x8001 }, { &a, 0x8001 }, { &c, 0x8000 } };
  for (Step const &st : steps)
    {
      st.leaves->dequeue_from_sender_list();
      EXPECT_EQ(pending, st.after);
    }
  a.enqueue_in_sender_list(&l, 1);
  EXPECT_EQ(pending, 0x8001);
  l.mirror_into(nullptr);
  a.dequeue_from_sender_list();
  EXPECT_EQ(pending, 0x8001) << "no longer mirrored";
}

TEST(Prio_list, insertion_checks)
{
  Prio_list l;
  Test_sender a, b;
  a.enqueue_in_sender_list(&l, 5);
  try
    {
      a.enqueue_in_sender_list(&l, 5);
      FAIL();
    }
  catch (Kernel_assertion const &e)
    {
      EXPECT_EQ(e.expr, "!in_sender_list()");
    }
  try
    {
      b.enqueue_in_sender_list(&l, 256);
      FAIL();
    }
  catch (Kernel_assertion const &e)
    {
      EXPECT_EQ(e.expr, "prio < 256");
    }
  Test_sender loose;
  Prio_list other;
  EXPECT_THROW(other.dequeue(&loose), Kernel_assertion);
}

TEST(Prio_list, random_sequences_match_a_stable_sort_model)
{
  std::mt19937 rng(5);
  Prio_list l;
  std::vector<Test_sender> s(50);
  struct Entry { Prio_list_elem *e; unsigned prio; int seq; };
  std::vector<Entry> model;
  int seq = 0;
  for (int step = 0; step < 5000; ++step)
    {
      Test_sender &x = s[rng() % s.size()];
      if (!x.in_sender_list())
        {
          unsigned p = rng() % 6 * 50;
          x.enqueue_in_sender_list(&l, p);
          model.push_back({ &x, p, seq++ });
        }
      else
        {
          x.dequeue_from_sender_list();
          model.erase(std::find_if(model.begin(), model.end(),
                                   [&](Entry const &m) { return m.e == &x; }));
        }
      std::sort(model.begin(), model.end(), [](Entry const &a, Entry const &b) {
        return a.prio != b.prio ? a.prio > b.prio : a.seq < b.seq;
      });
      std::vector<Prio_list_elem *> want;
      for (Entry const &m : model)
        want.push_back(m.e);
      ASSERT_EQ(served(l), want) << "step " << step;
    }
}

}

namespace {

// Modify_senders rewrites the labels of queued senders: only the first rule
// that matches a label applies, so a later, more general rule cannot undo
// an earlier one.
TEST(Sender, change_label_applies_the_first_matching_rule_only)
{
  struct Case { Mword label; Mword expect; } const cases[] = {
    { 0x40 | 1, 0x80 | 1 },   // first rule: 0x40 -> 0x80, rights kept
    { 0x40 | 2, 0x80 | 2 },   // and not rewritten again by the second
    { 0x30, 0x31 },           // second rule only
    { 0x100, 0x100 },         // no rule matches
  };
  Mword const rules[] = {
    0xfc, 0x40, 0xfc, 0x80,   // {mask, test, delete, add}
    0xf00, 0x000, 0x00, 0x01,
  };
  for (Case const &c : cases)
    {
      Test_sender s;
      s.set_label(c.label);
      s.change_label(rules, 2);
      EXPECT_EQ(s.snd_label(), c.expect) << std::hex << c.label;
    }
}

}
