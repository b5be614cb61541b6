// IRQ senders delivering to simulated threads: the message a waiting
// thread receives, queueing at a thread that does not wait, the merging
// of edge interrupts, detach and rebinding with an interrupt in flight,
// and destruction while one is.

#include "irq_ipc_fixture.h"
#include "q7/msgtag.h"
#include "q7/timeout.h"

namespace {

enum : Mword { Not_existent = 4 };

struct Irq_delivery : Irq_ipc_fixture
{
  // A thread whose references the binding holds besides the fixture's.
  Thread *held(unsigned prio, std::function<void(Thread *)> body)
  {
    Thread *const t = spawn(prio, body);
    t->inc_ref();
    return t;
  }
};

TEST_F(Irq_delivery, a_thread_waiting_for_the_irq_receives_its_label)
{
  for (bool closed : { true, false })
    {
      Ipc_result r;
      Thread *const t = held(3, [&](Thread *t) { receive(t, closed, &r); });
      run();
      ASSERT_EQ(bind(t, Label), 0u);
      ASSERT_FALSE(r.done);
      s->trigger();
      run();
      ASSERT_TRUE(r.done) << "closed " << closed;
      EXPECT_EQ(r.tag, 0u);
      EXPECT_EQ(r.label, Label);
      EXPECT_EQ(s->send_state(), 0u) << "the delivery is over once received";
      EXPECT_EQ(s->detach(), 0);
    }
}

TEST_F(Irq_delivery, a_thread_waiting_for_someone_else_finds_the_irq_queued)
{
  Ipc_result other, r;
  Thread *partner = spawn(1, nullptr);
  Thread *const t = held(3, [&](Thread *t) {
    ipc(t, 0, 0, nullptr, true, partner, q7_timeout(0, q7_timeout_rel_us(1000)), 3, &other);
    receive(t, true, &r);
  });
  run();
  ASSERT_EQ(bind(t, Label), 0u);
  s->trigger();
  run();
  EXPECT_TRUE(queued_at(t));
  EXPECT_EQ(s->send_state(), Mword(Irq_sender::In_progress));
  advance(1000);
  ASSERT_TRUE(other.done);
  EXPECT_EQ(other.tag, Err) << "the IRQ is no message from the partner";
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.tag, 0u);
  EXPECT_EQ(r.label, Label);
  EXPECT_FALSE(queued_at(t));
  EXPECT_EQ(s->send_state(), 0u);
  EXPECT_EQ(s->detach(), 0);
}

// Three edges before the first delivery is taken are one more delivery,
// and the pin opens again when it is taken; a level sender keeps its pin
// shut until the user unmasks it.
TEST_F(Irq_delivery, interrupts_during_a_delivery_merge)
{
  struct Case { bool edge; char const *chip_calls; } const cases[] = {
    { true, "ack mask_and_ack ack unmask ack " },
    { false, "mask_and_ack ack ack " },
  };
  for (Case const &c : cases)
    {
      Recording_chip chip;
      chip.bind(s, c.edge);
      __atomic_fetch_or(&s->flags, Irq_base::F_enabled, __ATOMIC_SEQ_CST);
      int got = 0;
      Ipc_result r;
      Thread *const t = held(3, [&](Thread *t) {
        for (;;)
          {
            receive(t, true, &r);
            ++got;
          }
      });
      ASSERT_EQ(bind(t, Label), 0u);
      s->hit();
      s->hit();
      s->hit();
      EXPECT_TRUE(queued_at(t)) << "edge " << c.edge;
      run();
      EXPECT_EQ(got, 1) << "edge " << c.edge;
      // Only a reopened pin lets the device raise the next one.
      EXPECT_EQ(s->is_unmasked(), c.edge);
      if (c.edge)
        {
          s->hit();
          run();
          EXPECT_EQ(got, 2);
        }
      EXPECT_EQ(chip.calls, c.chip_calls) << "edge " << c.edge;
      EXPECT_EQ(s->detach(), 0);
      s->chip = &default_irq_chip;
    }
}

TEST_F(Irq_delivery, an_edge_that_found_nobody_bound_goes_to_the_next_thread_once)
{
  s->switch_mode(true);
  s->trigger();
  EXPECT_EQ(s->send_state(), Mword(Irq_sender::Pending | Irq_sender::Pending_unbound));
  Ipc_result r;
  int got = 0;
  Thread *const t = held(3, [&](Thread *t) {
    for (;;)
      {
        receive(t, false, &r);
        ++got;
      }
  });
  // Bound while not receiving: the kept edge waits in its list. A trigger
  // before it is taken merges into that delivery instead of queueing the
  // object twice.
  ASSERT_EQ(bind(t, Label), 0u);
  EXPECT_TRUE(queued_at(t));
  s->trigger();
  EXPECT_NE(s->send_state() & Irq_sender::Pending, 0u);
  run();
  EXPECT_EQ(got, 1);
  EXPECT_EQ(r.label, Label);
  EXPECT_FALSE(queued_at(t));
  EXPECT_EQ(s->detach(), 0);
}

TEST_F(Irq_delivery, detaching_takes_a_queued_interrupt_back)
{
  for (bool edge : { false, true })
    {
      s->switch_mode(edge);
      Thread *const t = held(3, nullptr);
      ASSERT_EQ(bind(t, Label), 0u);
      s->trigger();
      ASSERT_TRUE(queued_at(t));
      EXPECT_EQ(s->detach(), 1) << "edge " << edge;
      EXPECT_FALSE(queued_at(t));
      EXPECT_EQ(s->thread(), nullptr);
      EXPECT_EQ(s->label(), Irq_sender::No_label);
      Mword const kept = edge ? Mword(Irq_sender::Pending_unbound) : 0;
      EXPECT_EQ(s->send_state() & ~Mword(Irq_sender::Pending), kept) << "edge " << edge;
      EXPECT_EQ(s->detach(), -2);
    }
}

TEST_F(Irq_delivery, rebinding_passes_a_queued_interrupt_to_the_new_thread)
{
  Thread *const a = held(3, nullptr);
  Ipc_result r;
  Thread *const b = held(3, [&](Thread *t) { receive(t, true, &r); });
  run();
  ASSERT_EQ(bind(a, Label), 0u);
  s->trigger();
  ASSERT_TRUE(queued_at(a));
  ASSERT_EQ(bind(b, Other_label), 0u);
  EXPECT_FALSE(queued_at(a));
  run();
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.tag, 0u);
  EXPECT_EQ(r.label, Other_label);
  EXPECT_EQ(s->send_state(), 0u);
  // The same thread again only takes the new label.
  ASSERT_EQ(bind(b, Label), 0u);
  EXPECT_EQ(s->thread(), b);
  EXPECT_EQ(s->label(), Label);
  EXPECT_EQ(s->detach(), 0);
}

TEST_F(Irq_delivery, destroy_with_a_queued_interrupt_frees_the_sender_and_refuses_binds)
{
  Thread *const t = held(3, nullptr);
  ASSERT_EQ(bind(t, Label), 0u);
  s->trigger();
  ASSERT_TRUE(queued_at(t));
  Reap_list reap;
  s->initiate_deletion(&reap);
  s->destroy(&reap);
  EXPECT_FALSE(queued_at(t));
  EXPECT_EQ(s->send_state() & (Irq_sender::Invalidated | Irq_sender::Destroyed),
            Mword(Irq_sender::Invalidated | Irq_sender::Destroyed));
  EXPECT_EQ(bind(t, Label), Err);
  EXPECT_EQ(bind_error, Not_existent);
  EXPECT_EQ(s->thread(), nullptr);
  EXPECT_TRUE(s->put());
  delete s;
  s = nullptr;
}

// A receiver that goes away with the IRQ queued ends the delivery; a level
// sender's pin stays shut until the user opens it.
TEST_F(Irq_delivery, a_receiver_that_goes_away_ends_the_delivery)
{
  Thread *const t = held(3, nullptr);
  ASSERT_EQ(bind(t, Label), 0u);
  s->trigger();
  ASSERT_TRUE(queued_at(t));
  s->receiver_gone();
  EXPECT_FALSE(queued_at(t));
  EXPECT_EQ(s->send_state(), 0u);
  EXPECT_EQ(s->wait_queue(), nullptr);
  EXPECT_EQ(s->detach(), 0);
}

// The whole invocation: a trigger whose caller then waits, closed on the
// IRQ, receives that same interrupt in the one call.
TEST_F(Irq_delivery, a_trigger_and_a_closed_wait_in_one_call)
{
  Ipc_result r;
  Mword none = 0, none_error = 0;
  Thread *const t = held(3, [&](Thread *t) {
    ASSERT_EQ(bind(t, Label), 0u);
    Mword *const f = t->entry_frame()->r;
    f[0] = q7_msgtag(-1, 0, 0, 0);
    f[3] = Never;
    f[4] = 0;
    s->invoke(3, 0, f, t->utcb_words());
    r.tag = f[0];
    r.label = f[4];
    // With nothing pending a zero receive timeout ends the wait.
    f[3] = q7_timeout(0, Q7_TIMEOUT_HALF_ZERO);
    t->set_ipc_error(0);
    s->invoke(2, 0, f, t->utcb_words());
    none = f[0];
    none_error = t->ipc_error();
    r.done = true;
  });
  run();
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.tag, 0u);
  EXPECT_EQ(r.label, Label);
  EXPECT_EQ(none, Err);
  EXPECT_EQ(none_error, 3u);
  EXPECT_FALSE(queued_at(t));
  EXPECT_EQ(s->detach(), 0);
}

// A sender on a pin that never fires: the receive after an unmask, and a
// plain receive closed on the sender, end when their receive timeout
// expires, not before, with the receive-timeout error. Checked here, not
// on the board: a test build ends its run once every thread blocks, and the
// stand-in would have nothing else to run while it waits.
TEST_F(Irq_delivery, a_closed_wait_on_a_silent_pin_ends_at_its_receive_timeout)
{
  struct Case { char const *name; Unsigned8 flags; Mword tag; char const *chip_calls; } const cases[] = {
    { "unmask and wait", 3, q7_msgtag(-1, 1, 0, 0), "unmask " },
    { "wait only", 2, 0, "" },
  };
  // 100 ms rounds up to 782 * 2^7 us.
  enum : Mword { Unmask = 4, Timeout_us = 100000, Expiry_us = 100096 };
  for (Case const &c : cases)
    {
      Recording_chip chip;
      chip.bind(s, false);
      Ipc_result r;
      Thread *const t = held(3, [&](Thread *t) {
        ASSERT_EQ(bind(t, Label), 0u);
        Mword *const f = t->entry_frame()->r;
        f[0] = c.tag;
        f[3] = q7_timeout(0, q7_timeout_rel_us(Timeout_us));
        mr(t)[0] = Unmask;
        t->set_ipc_error(0);
        s->invoke(c.flags, 0, f, t->utcb_words());
        r.tag = f[0];
        r.error = t->ipc_error();
        r.done = true;
      });
      run();
      EXPECT_EQ(chip.calls, c.chip_calls) << c.name;
      advance(Expiry_us - 1);
      EXPECT_FALSE(r.done) << c.name;
      advance(1);
      ASSERT_TRUE(r.done) << c.name;
      EXPECT_EQ(r.tag, c.tag | Err) << c.name << ": a failed receive keeps the caller's tag";
      EXPECT_EQ(r.error, 3u) << c.name;
      EXPECT_FALSE(queued_at(t)) << c.name;
      EXPECT_EQ(s->detach(), 0);
      chip.unbind(s);
    }
}

}
