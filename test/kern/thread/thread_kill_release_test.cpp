// The first steps of a killed thread's end against simulated threads: the
// IRQ senders bound to it are unbound (an interrupt queued at it waits for
// the next binding, a later one never reaches it, another thread binds),
// a killed thread takes no binding, its armed timeout goes, and everyone
// who waits for it fails.

#include "../irq/irq_ipc_fixture.h"
#include "kern/thread_ipc_bits.h"
#include "kern/timeout.h"
#include "kern/timeslice.h"
#include "q7/msgtag.h"
#include "q7/timeout.h"

namespace {

enum : Mword
{
  Invalid_reply = Mword(-22) << 16,
  Utcb_kill_word = 0x1f0 / sizeof(Mword),
};

struct Kill_release : Irq_ipc_fixture
{
  // A thread that waits in body until it is killed, then ends as the
  // dead-thread stub would make it.
  Thread *victim(std::function<void(Thread *)> body)
  {
    return spawn(3, [this, body](Thread *t) {
      body(t);
      if (t->killed())
        {
          t->release_at_kill();
          released = true;
        }
    });
  }

  bool released = false;
};

// The victim waits for a partner that never sends, so an interrupt from
// before the kill is queued at it.
TEST_F(Kill_release, the_irqs_bound_to_a_killed_thread_let_go_of_it)
{
  struct Case { char const *name; bool edge; bool queued; Mword kept; } const cases[] = {
    { "level", false, false, 0 },
    { "level, queued", false, true, 0 },
    { "edge", true, false, 0 },
    { "edge, queued", true, true, Irq_sender::Pending_unbound },
  };
  for (Case const &c : cases)
    {
      s->switch_mode(c.edge);
      Thread *const partner = spawn(1, nullptr);
      Ipc_result first;
      Thread *const t = victim([&](Thread *t) { call(t, partner, 0, Never, &first); });
      run();
      Mword const refs = t->ref_count();
      ASSERT_EQ(bind(t, Label), 0u);
      EXPECT_EQ(t->ref_count(), refs + 1);
      if (c.queued)
        {
          s->trigger();
          ASSERT_TRUE(s->queued_in(t->sender_list())) << c.name;
        }

      released = false;
      t->kill();
      run();
      ASSERT_TRUE(released) << c.name;
      EXPECT_EQ(s->thread(), nullptr) << c.name;
      EXPECT_EQ(s->label(), Irq_sender::No_label) << c.name;
      EXPECT_FALSE(s->queued_in(t->sender_list())) << c.name;
      EXPECT_EQ(s->send_state() & ~Mword(Irq_sender::Pending), c.kept) << c.name;
      EXPECT_EQ(t->ref_count(), refs + 1) << c.name << ": only the kill's reference is left";
      EXPECT_EQ(first.tag, Err) << c.name;

      // A later interrupt reaches nobody; the killed thread takes no binding.
      s->trigger();
      EXPECT_FALSE(s->queued_in(t->sender_list())) << c.name;
      EXPECT_EQ(bind(t, Label), Invalid_reply) << c.name;
      EXPECT_EQ(s->thread(), nullptr) << c.name;

      // Another thread binds and gets the kept edge at once, then the next
      // interrupt.
      int got = 0;
      Ipc_result r;
      Thread *const next = spawn(3, [&](Thread *n) {
        for (;;)
          {
            receive(n, true, &r);
            ++got;
          }
      });
      run();
      ASSERT_EQ(bind(next, Other_label), 0u);
      run();
      int const kept = c.edge ? 1 : 0;
      EXPECT_EQ(got, kept) << c.name;
      s->trigger();
      run();
      EXPECT_EQ(got, kept + 1) << c.name;
      EXPECT_EQ(r.label, Other_label) << c.name;
      EXPECT_EQ(s->detach(), 0) << c.name;
      t->dec_ref();
    }
}

// Several senders bound to the one thread, one of them also bound
// elsewhere before: each is unbound, the others stay where they are.
TEST_F(Kill_release, every_irq_bound_to_the_thread_is_unbound_and_no_other)
{
  Irq_sender *const more[2] = { new_sender(), new_sender() };
  Thread *const other = spawn(3, nullptr);
  Ipc_result r;
  Thread *const t = victim([&](Thread *t) { receive(t, false, &r); });
  run();
  Mword const refs = t->ref_count();
  ASSERT_EQ(bind(other, Label, more[0]), 0u);
  ASSERT_EQ(bind(t, Label, more[0]), 0u);   // moved from other to t
  ASSERT_EQ(bind(other, Label, more[1]), 0u);
  ASSERT_EQ(bind(t, Label), 0u);
  EXPECT_EQ(t->ref_count(), refs + 2);

  t->kill();
  run();
  ASSERT_TRUE(released);
  EXPECT_EQ(s->thread(), nullptr);
  EXPECT_EQ(more[0]->thread(), nullptr);
  EXPECT_EQ(more[1]->thread(), other);
  EXPECT_EQ(t->ref_count(), refs + 1);
  EXPECT_EQ(more[1]->detach(), 0);
  for (Irq_sender *m : more)
    EXPECT_TRUE(delete_object(m));
  t->dec_ref();
}

// A binding for virtual interrupts is unbound like any other.
TEST_F(Kill_release, a_binding_for_virtual_interrupts_is_unbound_too)
{
  Ipc_result r;
  Thread *const t = victim([&](Thread *t) { receive(t, false, &r); });
  run();
  Mword const refs = t->ref_count();
  Mword out[Thread::Utcb_size / sizeof(Mword)] = {};
  ASSERT_EQ(s->bind(t, Label, out, true), 0u);
  EXPECT_EQ(s->thread(), t);
  t->kill();
  run();
  ASSERT_TRUE(released);
  EXPECT_EQ(s->thread(), nullptr);
  EXPECT_EQ(t->ref_count(), refs + 1);
  EXPECT_EQ(s->detach(), -2);
  t->dec_ref();
}

// The timeout it waits with is no longer queued, a sender queued at it
// and the caller it has not answered fail with "canceled", and the UTCB's
// kill word is cleared.
TEST_F(Kill_release, the_killed_thread_lets_go_of_its_timeout_and_its_waiting_partners)
{
  Ipc_result served, sent, called, own;
  Thread *const nobody = spawn(1, nullptr);
  Thread *const t = victim([&](Thread *t) {
    wait(t, Never, &served);                    // takes the call
    // Waits for nobody, so the sender queues.
    ipc(t, 0, 0, nullptr, true, nobody, q7_timeout(0, q7_timeout_rel_us(50000)), 3, &own);
  });
  spawn(2, [&](Thread *c) { call(c, t, 0, Never, &called); });
  run();
  ASSERT_TRUE(served.done);
  Thread *const sender = spawn(2, [&](Thread *x) { send(x, t, 0, Never, &sent); });
  run();
  ASSERT_TRUE(t->timeout() && t->timeout()->is_set());
  ASSERT_TRUE(sender->queued_in(t->sender_list()));
  mr(t)[Utcb_kill_word] = 0x5a5a;

  t->kill();
  run();
  ASSERT_TRUE(released);
  EXPECT_EQ(t->timeout(), nullptr);
  EXPECT_FALSE(Timeout_queue::timeout_queue.cpu(0).holds_other_than(
      &Timeslice_timeout::timeslice_timeout.cpu(0)));
  EXPECT_EQ(own.tag, Err);
  ASSERT_TRUE(sent.done);
  EXPECT_EQ(sent.tag, Err);
  EXPECT_EQ(sent.error, Mword(Ipc_err_send_canceled));
  ASSERT_TRUE(called.done);
  EXPECT_EQ(called.tag, Err);
  EXPECT_EQ(called.error, Mword(Ipc_err_rcv_canceled));
  EXPECT_EQ(mr(t)[Utcb_kill_word], 0u);
  t->dec_ref();
}

}
