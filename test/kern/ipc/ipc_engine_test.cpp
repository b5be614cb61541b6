// The IPC engine between simulated threads: the handshake, timeouts,
// cancellation and the reply capability, the cases that break silently.

#include "ipc_fixture.h"

#include <string>

#include "../fakes/fake_cpu_lock.h"
#include "fake_map_fpage.h"
#include "kern/timeout.h"
#include "q7/msgtag.h"
#include "q7/timeout.h"

namespace {

// After a failed IPC the thread finds one of these codes in its error field. Timeouts and cancels
// come in pairs, the even code for the send phase and the odd one for the receive phase, so a
// call's code also tells how far it got.
enum : Mword
{
  Err = Q7_MSGTAG_ERROR,
  Zero = Q7_TIMEOUT_HALF_ZERO,
  Never = 0,
  Send_timeout = 2,
  Rcv_timeout = 3,
  Not_existent = 4,
  Send_canceled = 6,
  Rcv_canceled = 7,
};

Mword tag(int label, unsigned words, unsigned items = 0, unsigned flags = 0)
{ return q7_msgtag(label, words, items, flags); }

Mword rel(Unsigned64 us) { return q7_timeout_rel_us(us); }

// Declared ahead because cases() names it in its return type, while its own run member takes an
// Ipc_engine.
struct Engine_case;

class Ipc_engine : public Ipc_fixture
{
protected:
  // GoogleTest sets the fixture up once per test, so a loop over a table needs this to give each
  // row new threads and a new clock. Tearing down first keeps the calls paired with those
  // GoogleTest makes around the test body.
  void restart()
  {
    TearDown();
    SetUp();
  }
  // Callers follow this with run(), in which the cancelled thread comes out of its IPC and stores
  // its result.
  void cancel(Thread *t) { t->ex_regs(~0ul, ~0ul, nullptr, nullptr, nullptr, Thread::Exr_cancel); }
  // A member, so that the lambdas in the table may use the protected helpers through the
  // Ipc_engine they are handed.
  static std::vector<Engine_case> cases();
};

// Each case builds its threads, drives the clock and returns the client's
// result; the table pins what the client must see.
struct Engine_case
{
  char const *name;
  std::function<Ipc_result(Ipc_engine &)> run;
  // A failed send yields the bare error flag. When the send went through and the receive failed,
  // the flag is added to the tag that was sent, as in tag(3, 0) | Err for a call without a reply
  // in time.
  Mword tag;
  Mword error;
};



// Results sit in static locals, which thread bodies can write without capturing them and which
// stay valid for threads still blocked when a case returns. Each case clears them first, since a
// static keeps what an earlier run stored.
std::vector<Engine_case> Ipc_engine::cases()
{
  return {
  { "call to a server in an open wait gets its reply",
    [](Ipc_engine &f) {
      static Ipc_result c, s, s2;
      c = s = s2 = {};
      Thread *srv = f.spawn(2, [](Thread *t) {
        wait(t, 0, &s);
        // The call has put the client's 41 into the server's own message registers. Adding one
        // there and replying with one word carries 42 back.
        mr(t)[0] += 1;
        reply_and_wait(t, tag(7, 1), 0, &s2);
      });
      f.run();
      f.spawn(1, [srv](Thread *t) {
        mr(t)[0] = 41;
        call(t, srv, tag(5, 1), 0, &c);
        EXPECT_EQ(mr(t)[0], 42u);
      });
      f.run();
      EXPECT_EQ(s.tag, tag(5, 1));
      EXPECT_EQ(s.label, 0u);
      EXPECT_EQ(srv->reply_cap(), 0u);  // consumed by the reply
      EXPECT_FALSE(s2.done);            // waits again
      return c;
    },
    tag(7, 1), 0 },

  { "send with the zero timeout 0x0400 to a thread not waiting",
    [](Ipc_engine &f) {
      static Ipc_result c;
      c = {};
      Thread *idle = f.spawn(1, nullptr);
      // The first argument of q7_timeout is the send half. The idle thread has no body and never
      // waits, so the send cannot complete.
      f.spawn(2, [idle](Thread *t) { send(t, idle, tag(1, 0), q7_timeout(Zero, 0), &c); });
      f.run();
      EXPECT_FALSE(idle->sender_list()->first());
      return c;
    },
    Err, Send_timeout },

  { "send with the other zero form 0x0800 queues for a moment, same result",
    [](Ipc_engine &f) {
      static Ipc_result c;
      c = {};
      Thread *idle = f.spawn(1, nullptr);
      f.spawn(2, [idle](Thread *t) { send(t, idle, tag(1, 0), q7_timeout(0x0800, 0), &c); });
      f.run();
      // A queue entry that outlived the send would leave the idle thread with a sender that no
      // longer waits for it.
      EXPECT_FALSE(idle->sender_list()->first());
      return c;
    },
    Err, Send_timeout },

  { "send with a finite timeout to a thread not waiting expires",
    [](Ipc_engine &f) {
      static Ipc_result c;
      c = {};
      Thread *idle = f.spawn(1, nullptr);
      Thread *cl = f.spawn(2, [idle](Thread *t) { send(t, idle, tag(1, 0), q7_timeout(rel(1000), 0), &c); });
      f.run();
      EXPECT_EQ(idle->sender_list()->first(), static_cast<Sender *>(cl));
      // At 999 us the sender must still wait; two more bring it to 1001, past its limit of 1000.
      f.advance(999);
      EXPECT_FALSE(c.done);
      f.advance(2);
      EXPECT_FALSE(idle->sender_list()->first());
      EXPECT_FALSE(cl->timeout());
      return c;
    },
    Err, Send_timeout },

  { "call whose receive times out; the late reply fails with error 4",
    [](Ipc_engine &f) {
      static Ipc_result c, s, nap, late;
      c = s = nap = late = {};
      Thread *srv = f.spawn(2, [](Thread *t) {
        wait(t, 0, &s);
        // A closed wait for oneself is a sleep, as no other thread can end it by sending. The
        // caller gives up after 1000 us, within the first advance to 1500; the server wakes at
        // about 5000, within the second, and then replies to nobody.
        ipc(t, 0, 0, nullptr, true, t, q7_timeout(0, rel(5000)), 3, &nap);
        reply_and_wait(t, tag(0, 0), 0, &late);
      });
      f.run();
      f.spawn(1, [srv](Thread *t) { call(t, srv, tag(3, 0), q7_timeout(0, rel(1000)), &c); });
      f.run();
      EXPECT_NE(srv->reply_cap(), 0u);
      f.advance(1500);
      EXPECT_EQ(srv->reply_cap(), 0u);  // taken back when the caller stopped waiting
      f.advance(5000);
      EXPECT_EQ(late.tag, Err);
      EXPECT_EQ(late.error, Mword(Not_existent));
      return c;
    },
    tag(3, 0) | Err, Rcv_timeout },

  { "call with finite send and receive timeouts arms the one timeout twice",
    [](Ipc_engine &f) {
      static Ipc_result c, s;
      c = s = {};
      static Thread *srv;
      srv = f.spawn(1, [](Thread *t) { wait(t, 0, &s); });  // takes the call, never replies
      // There is no run() between the two spawns, so the client, with the higher priority, sends
      // before the server waits. It queues under its send timeout; once the server takes the
      // message, the same timeout has to be armed again for the reply.
      f.spawn(2, [](Thread *t) { call(t, srv, tag(1, 0), q7_timeout(rel(1000), rel(1000)), &c); });
      f.run();
      EXPECT_EQ(s.tag, tag(1, 0));
      EXPECT_FALSE(c.done);
      f.advance(1001);
      return c;
    },
    tag(1, 0) | Err, Rcv_timeout },

  { "closed wait for oneself with the zero timeout returns at once",
    [](Ipc_engine &f) {
      static Ipc_result c;
      c = {};
      // No advance() follows: the zero receive timeout has to end the wait without the clock
      // moving.
      f.spawn(1, [](Thread *t) { ipc(t, 0, 0, nullptr, true, t, q7_timeout(0, Zero), 3, &c); });
      f.run();
      return c;
    },
    Err, Rcv_timeout },

  { "sleep with a relative timeout",
    [](Ipc_engine &f) {
      static Ipc_result c;
      c = {};
      f.spawn(1, [](Thread *t) { ipc(t, 0, 0, nullptr, true, t, q7_timeout(0, rel(2000)), 3, &c); });
      f.run();
      f.advance(1999);
      EXPECT_FALSE(c.done);
      f.advance(1);
      return c;
    },
    Err, Rcv_timeout },

  { "sleep with an absolute timeout from the UTCB's buffer words",
    [](Ipc_engine &f) {
      static Ipc_result c;
      c = {};
      f.spawn(1, [](Thread *t) {
        // The word index is 0x104 / 4 + 4 = 69 for the low half and 70 for the high half. The
        // deadline is a clock value, not a duration, so the steps of 4999 and 1 below count from a
        // clock at zero.
        mr(t)[0x104 / 4 + 4] = 5000;  // index 4: low word, then high word
        mr(t)[0x108 / 4 + 4] = 0;
        ipc(t, 0, 0, nullptr, true, t, q7_timeout(0, q7_timeout_abs(4)), 3, &c);
      });
      f.run();
      f.advance(4999);
      EXPECT_FALSE(c.done);
      f.advance(1);
      return c;
    },
    Err, Rcv_timeout },

  { "cancel of a queued sender",
    [](Ipc_engine &f) {
      static Ipc_result c;
      c = {};
      Thread *idle = f.spawn(1, nullptr);
      Thread *cl = f.spawn(2, [idle](Thread *t) { send(t, idle, tag(1, 0), 0, &c); });
      f.run();
      EXPECT_FALSE(c.done);
      f.cancel(cl);
      f.run();
      EXPECT_FALSE(idle->sender_list()->first());
      // The link is checked from both ends: the receiver's list must be empty, and the sender must
      // hold neither a place in a list nor a pointer to a queue.
      EXPECT_FALSE(cl->in_sender_list());
      EXPECT_FALSE(cl->wait_queue());
      return c;
    },
    Err, Send_canceled },

  { "cancel of a waiting receiver",
    [](Ipc_engine &f) {
      static Ipc_result c;
      c = {};
      Thread *cl = f.spawn(1, [](Thread *t) { wait(t, 0, &c); });
      f.run();
      f.cancel(cl);
      f.run();
      return c;
    },
    Err, Rcv_canceled },

  { "a queued sender whose receiver goes away",
    [](Ipc_engine &f) {
      static Ipc_result c;
      c = {};
      Thread *idle = f.spawn(1, nullptr);
      f.spawn(2, [idle](Thread *t) { send(t, idle, tag(1, 0), 0, &c); });
      f.run();
      // The notice goes straight to the first queued sender, while the idle thread itself stays
      // alive.
      Thread::of_sender(static_cast<Sender *>(idle->sender_list()->first()))->receiver_gone();
      f.run();
      EXPECT_FALSE(idle->sender_list()->first());
      return c;
    },
    Err, Send_canceled },

  { "a server that ends fails its caller and its queued senders",
    [](Ipc_engine &f) {
      static Ipc_result c, q, s, nap;
      c = q = s = nap = {};
      // At priority 3 the server takes the call and falls asleep without a time limit. The later
      // sender then finds it in a closed wait and queues, so one partner is blocked in its receive
      // phase and the other in its send phase.
      Thread *srv = f.spawn(3, [](Thread *t) {
        wait(t, 0, &s);
        ipc(t, 0, 0, nullptr, true, t, 0, 3, &nap);  // sleeps, never replies
      });
      f.run();
      f.spawn(2, [srv](Thread *t) { call(t, srv, tag(1, 0), 0, &c); });
      f.spawn(1, [srv](Thread *t) { send(t, srv, tag(2, 0), 0, &q); });
      f.run();
      EXPECT_FALSE(c.done);
      EXPECT_FALSE(q.done);
      // The server loses its ready bit and is marked dead before its partners are woken, so it
      // cannot run again and they cannot take it for a live partner.
      srv->state_change(~Mword(Thread_ready), Thread_dead);
      // The caller, whose message was delivered, gets the receive code with its own tag; the
      // queued sender gets the send code and a bare error flag.
      srv->abort_ipc_partners();
      f.run();
      EXPECT_EQ(q.tag, Err);
      EXPECT_EQ(q.error, Mword(Send_canceled));
      EXPECT_FALSE(srv->sender_list()->first());
      return c;
    },
    tag(1, 0) | Err, Rcv_canceled },

  { "send to a dead thread",
    [](Ipc_engine &f) {
      static Ipc_result c;
      c = {};
      Thread *dead = f.spawn(1, nullptr);
      // The zero mask drops all other state bits. A receiver already dead when the send starts
      // gives "not existent", unlike one that goes while the sender is queued, which gives
      // "canceled".
      dead->state_change(0, Thread_dead);
      f.spawn(2, [dead](Thread *t) { send(t, dead, tag(1, 0), 0, &c); });
      f.run();
      return c;
    },
    Err, Not_existent },

  { "reply through the caller's thread capability consumes the reply capability",
    [](Ipc_engine &f) {
      static Ipc_result c, s, direct, again;
      c = s = direct = again = {};
      // Static because the server's body is written before the caller exists. It is read only
      // after the server's wait has returned, by which time the spawn below has set it.
      static Thread *caller;
      Thread *srv = f.spawn(2, [](Thread *t) {
        wait(t, 0, &s);
        // The caller waits for this very server, so a plain send ends its call. The reply
        // capability must go with it, or the reply below could reach a caller that is no longer
        // waiting.
        send(t, caller, tag(9, 0), 0, &direct);
        reply_and_wait(t, tag(0, 0), 0, &again);
      });
      f.run();
      caller = f.spawn(1, [srv](Thread *t) { call(t, srv, tag(1, 0), 0, &c); });
      f.run();
      EXPECT_EQ(direct.tag, tag(9, 0));  // the send itself succeeded
      EXPECT_EQ(again.error, Mword(Not_existent));
      return c;
    },
    tag(9, 0), 0 },

  { "a sender's timeout fires while the receiver copies its message: the send succeeds",
    [](Ipc_engine &f) {
      static Ipc_result c, s;
      c = s = {};
      Thread *srv = f.spawn(1, [](Thread *t) {
        mr(t)[0x100 / 4] = 0;            // BR0: every list starts at BR1
        mr(t)[0x104 / 4] = 8;            // a map buffer
        mr(t)[0x108 / 4] = 0xfc0;        // window: the whole space
        // The timeout fires during the map, and the higher-priority sender
        // runs at once, finding itself taken but not yet done.
        fake_irq_on_clear = [] {
          // The clock is set directly, since this runs in the middle of the receiver's copy. 2000
          // lies past the sender's limit of 1000 us.
          fake_clock_us = 2000;
          if (Timeout_queue::timeout_queue.cpu(0).do_timeouts(fake_clock_us))
            current()->schedule();
        };
        wait(t, 0, &s);
      });
      f.spawn(2, [srv](Thread *t) {
        mr(t)[0] = 8;                    // map item
        mr(t)[1] = 0x12345000 | (1 << 4) | (12 << 6);
        // The message has no plain words and one item, so the receiver has to map something, which
        // gives the hook its moment.
        send(t, srv, tag(4, 0, 1), q7_timeout(rel(1000), 0), &c);
      });
      f.run();
      // One map call shows that the item was transferred once, though the sender ran in the middle
      // of it.
      EXPECT_EQ(fake_map.calls.size(), 1u);
      EXPECT_EQ(s.tag, tag(4, 0, 1));
      return c;
    },
    tag(4, 0, 1), 0 },
  };
}

TEST_F(Ipc_engine, handshake_timeout_cancel_and_reply_capability_cases)
{
  for (Engine_case const &c : cases())
    {
      SCOPED_TRACE(c.name);
      restart();
      // The fake is a global outside the fixture, and the last case counts its calls, so earlier
      // ones must not remain.
      fake_map = Fake_map();
      Ipc_result const r = c.run(*this);
      // A cleared result has error 0, which could pass for success; this tells a finished IPC from
      // one still blocked.
      EXPECT_TRUE(r.done);
      EXPECT_EQ(r.tag, c.tag) << std::hex << r.tag;
      EXPECT_EQ(r.error, c.error);
    }
}

// Who runs after a call: the callee at once on the caller's time, even
// below a ready thread of middle priority; with the schedule bit the
// priorities decide.
TEST_F(Ipc_engine, call_hands_the_cpu_to_the_callee_unless_the_tag_asks_to_schedule)
{
  // S is the callee at priority 1, C the client at 5 and X a bystander at 3. Without the bit S
  // runs ahead of X, and its reply brings C back before X. With it X goes first, then S, whose
  // reply wakes C.
  struct Case { Mword flags; char const *order; } const cases[] = {
    { 0, "SCX" },
    { Q7_MSGTAG_SCHEDULE, "XSC" },
  };
  for (Case const &k : cases)
    {
      restart();
      static std::string order;
      static Mword flags;
      static Ipc_result c, s, s2;
      order.clear();
      flags = k.flags;
      Thread *srv = spawn(1, [](Thread *t) {
        wait(t, 0, &s);
        order += 'S';
        reply_and_wait(t, tag(0, 0), 0, &s2);
      });
      run();
      spawn(5, [srv](Thread *t) {
        call(t, srv, tag(1, 0, 0, flags), 0, &c);
        order += 'C';
      });
      // Spawned before run(), so it is ready and competing when the client makes its call.
      spawn(3, [](Thread *) { order += 'X'; });
      run();
      EXPECT_EQ(order, k.order) << std::hex << k.flags;
    }
}

// Senders wait by priority, and by arrival within one.
TEST_F(Ipc_engine, open_wait_takes_queued_senders_by_priority_then_arrival)
{
  static std::vector<Mword> got;
  got.clear();
  // The receiver is not ready until every sender has queued.
  Thread *srv = spawn(1, [](Thread *t) {
    for (int i = 0; i < 4; ++i)
      {
        Ipc_result r;
        wait(t, 0, &r);
        got.push_back(r.label);
      }
  });
  // Without the ready bit the runs below pass the receiver over, and activate() releases it once
  // all four senders are queued.
  srv->state_del(Thread_ready);
  static Ipc_result res[4];
  struct Sender_case { unsigned prio; Mword label; } const senders[] = {
    { 5, 0xa0 }, { 9, 0xb0 }, { 5, 0xc0 }, { 6, 0xd0 },
  };
  for (unsigned i = 0; i < 4; ++i)
    {
      Mword label = senders[i].label;
      spawn(senders[i].prio, [srv, label, i](Thread *t) { ipc(t, tag(0, 0), label, srv, false, nullptr, 0, 3, &res[i]); });
      run();  // each sender queues before the next arrives
    }
  srv->activate();
  run();
  // Priority 9 comes first, then 6, then the two at 5 in the order they arrived, 0xa0 before 0xc0.
  EXPECT_EQ(got, (std::vector<Mword>{ 0xb0, 0xd0, 0xa0, 0xc0 }));
}


// A call the direct road refuses (here: one with a receive timeout to
// arm) leaves the hand-over to the engine, which takes the plain switch
// between two plain threads and the general one when a lock holder, a
// vCPU or a guest is on either side. The call ends alike each way.
TEST_F(Ipc_engine, its_hand_over_takes_the_plain_switch_between_plain_threads)
{
  struct Case
  {
    char const *name;
    // Applied once the server is waiting and before the client has run, so that the state is in
    // place for the call's hand-over alone.
    void (*arrange)(Thread *srv, Thread *cl);
    unsigned plain;
  } const cases[] = {
    { "plain threads", [](Thread *, Thread *) {}, 1 },
    { "the server holds a lock", [](Thread *srv, Thread *) { srv->inc_lock_count(); }, 0 },
    { "the client holds a lock", [](Thread *, Thread *cl) { cl->inc_lock_count(); }, 0 },
    { "the server is a vCPU", [](Thread *srv, Thread *) { srv->state_add(Thread_vcpu_enabled); }, 0 },
    { "the client is a vCPU", [](Thread *, Thread *cl) { cl->state_add(Thread_vcpu_enabled); }, 0 },
    { "the server is a guest",
      [](Thread *srv, Thread *) { srv->hyp_regs().hcr &= ~Unsigned64(Hyp_regs::Hcr_tge); }, 0 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      restart();
      static Ipc_result got, back;
      static unsigned plain_at_arrival;
      got = back = {};
      Thread *srv = spawn(2, [](Thread *t) {
        wait(t, 0, &got);
        // Sampled as soon as the server has the call, so the switch made by its reply is not
        // counted.
        plain_at_arrival = plain_switches;
        reply_and_wait(t, tag(7, 0), 0, &got);
      });
      run();
      // The finite receive timeout keeps the call off the direct road. The test never advances the
      // clock, so it does not expire.
      Thread *cl = spawn(1, [srv](Thread *t) { call(t, srv, tag(5, 1), q7_timeout(0, rel(100000)), &back); });
      c.arrange(srv, cl);
      run();
      EXPECT_EQ(plain_at_arrival, c.plain);
      EXPECT_EQ(back.tag, tag(7, 0));
      // The two lock rows are recognised by their place in the table, so these indexes must follow
      // if rows move. The count is given back before the next restart tears the threads down.
      if (c.arrange == cases[1].arrange)
        srv->dec_lock_count();
      if (c.arrange == cases[2].arrange)
        cl->dec_lock_count();
    }
}

}
