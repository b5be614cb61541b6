// Which calls and replies take the IPC's direct road and which the
// engine, with the same results either way, and the ways a thread that
// the road left waiting is woken otherwise.

#include "ipc_fixture.h"

#include <functional>

#include "fake_map_fpage.h"
#include "q7/msgtag.h"
#include "q7/timeout.h"

namespace {

enum : Mword
{
  Err = Q7_MSGTAG_ERROR,
  Rcv_canceled = 7,
  Gate_label = 0x50,
};

Mword tag(int label, unsigned words, unsigned items = 0, unsigned flags = 0)
{ return q7_msgtag(label, words, items, flags); }

Mword rel(Unsigned64 us) { return q7_timeout_rel_us(us); }

class Direct_road : public Ipc_fixture
{
public:
  using Ipc_fixture::spawn;
  using Ipc_fixture::rq;
  void cancel(Thread *t) { t->ex_regs(~0ul, ~0ul, nullptr, nullptr, nullptr, Thread::Exr_cancel); }

protected:
  void restart()
  {
    TearDown();
    SetUp();
  }
  static void serve(Thread *t);
};

// One call from a client of priority 1 to a server of priority 2 that
// answers with one word more than it got and waits again. arrange runs
// once both threads exist, before the client runs; the server is in its
// open wait by then unless the case holds it back.
struct Call_case
{
  char const *name;
  Mword tag;
  Mword timeouts;
  std::function<void(Direct_road &, Thread *srv, Thread *cl)> arrange;
  bool direct;
  bool server_waits_first = true;
};

struct Round
{
  Ipc_result call, got, again;
  Mword word = 0;
  unsigned direct_at_arrival = 0;
  Mword reply_cap_at_arrival = 0;
};

Round round;

void Direct_road::serve(Thread *t)
{
  wait(t, 0, &round.got);
  round.direct_at_arrival = direct_switches;
  round.reply_cap_at_arrival = t->reply_cap();
  mr(t)[0] += 1;
  reply_and_wait(t, tag(7, 1), 0, &round.again);
}


}

TEST_F(Direct_road, which_calls_take_it_and_all_end_alike)
{
  Call_case const cases[] = {
    { "words only, to a server in its open wait", tag(5, 1), 0, nullptr, true },
    { "with a send timeout, which a waiting server never needs", tag(5, 1),
      q7_timeout(rel(1000), 0), nullptr, true },
    { "with the sender's error bit, which is not the receiver's", tag(5, 1) | Err, 0, nullptr, true },
    { "with an item, which the message transfer takes", tag(5, 1, 1), 0, nullptr, true },
    { "with the FPU flag", tag(5, 1, 0, Q7_MSGTAG_TRANSFER_FPU), 0, nullptr, true },
    { "with the schedule bit: the priorities decide", tag(5, 1, 0, Q7_MSGTAG_SCHEDULE), 0, nullptr,
      false },
    { "with a receive timeout to arm", tag(5, 1), q7_timeout(0, rel(100000)), nullptr, false },
    { "to a server not waiting yet: the client queues", tag(5, 1), 0, nullptr, false, false },
    { "while a sender waits for the client", tag(5, 1), 0,
      [](Direct_road &f, Thread *, Thread *cl) {
        static Ipc_result queued;
        queued = {};
        f.spawn(3, [cl](Thread *t) { send(t, cl, tag(9, 0), 0, &queued); });
      },
      false },
    { "to a server that holds a lock", tag(5, 1), 0,
      [](Direct_road &, Thread *srv, Thread *) { srv->inc_lock_count(); }, false },
    { "from a vCPU thread", tag(5, 1), 0,
      [](Direct_road &, Thread *, Thread *cl) { cl->state_add(Thread_vcpu_enabled); }, false },
    { "to a vCPU thread", tag(5, 1), 0,
      [](Direct_road &, Thread *srv, Thread *) { srv->state_add(Thread_vcpu_enabled); }, false },
    { "to a server that is a guest", tag(5, 1), 0,
      [](Direct_road &, Thread *srv, Thread *) { srv->hyp_regs().hcr &= ~Unsigned64(Hyp_regs::Hcr_tge); },
      false },
  };

  for (Call_case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      restart();
      round = {};
      Thread *srv = spawn(2, serve);
      if (!c.server_waits_first)
        srv->state_del(Thread_ready);
      run();
      Mword const call_tag = c.tag, timeouts = c.timeouts;
      Thread *cl = spawn(1, [srv, call_tag, timeouts](Thread *t) {
        mr(t)[0] = 41;
        mr(t)[1] = 0;   // the void item of the case that sends one
        mr(t)[2] = 0;
        call(t, srv, call_tag, timeouts, &round.call);
        round.word = mr(t)[0];
      });
      if (c.arrange)
        c.arrange(*this, srv, cl);
      run();
      if (!c.server_waits_first)
        {
          srv->activate();
          run();
        }

      EXPECT_EQ(round.direct_at_arrival, c.direct ? 1u : 0u);
      EXPECT_EQ(round.got.tag, call_tag & ~Mword(Err));
      EXPECT_EQ(round.got.label, 0u);
      EXPECT_EQ(round.reply_cap_at_arrival & ~Mword(3), reinterpret_cast<Mword>(cl));
      EXPECT_EQ(round.call.tag, tag(7, 1));
      EXPECT_EQ(round.word, 42u);
      EXPECT_EQ(srv->reply_cap(), 0u);
      EXPECT_FALSE(round.again.done);
      EXPECT_EQ(ipc_bits(cl), 0u);
      EXPECT_FALSE(srv->timeout());
    }
}

// The server's answer to a call that came by the direct road: arrange runs
// in the server before it replies.
struct Reply_case
{
  char const *name;
  Mword tag;
  Mword timeouts;
  std::function<void(Direct_road &, Thread *srv)> arrange;
  bool direct;
  bool server_gets_another = false;
};

TEST_F(Direct_road, which_replies_take_it_and_all_end_alike)
{
  static Ipc_result third;
  Reply_case const cases[] = {
    { "words only, back to the waiting caller", tag(7, 1), 0, nullptr, true },
    { "with an item", tag(7, 1, 1), 0, nullptr, true },
    { "with a receive timeout for the next wait", tag(7, 1), q7_timeout(0, rel(100000)), nullptr,
      false },
    { "from a server that runs on its own time", tag(7, 1), 0,
      [](Direct_road &f, Thread *srv) { f.rq().current_sched = srv->sched(); }, false },
    { "while a sender waits for the server, which it takes next", tag(7, 1), 0,
      [](Direct_road &f, Thread *srv) {
        f.spawn(3, [srv](Thread *t) { send(t, srv, tag(9, 0), 0, &third); });
        srv->schedule();
      },
      false, true },
  };

  for (Reply_case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      restart();
      round = {};
      third = {};
      static Reply_case const *now;
      now = &c;
      Direct_road *const f = this;
      Thread *srv = spawn(2, [f](Thread *t) {
        wait(t, 0, &round.got);
        round.direct_at_arrival = direct_switches;
        if (now->arrange)
          now->arrange(*f, t);
        mr(t)[0] += 1;
        mr(t)[1] = 0;
        mr(t)[2] = 0;
        reply_and_wait(t, now->tag, now->timeouts, &round.again);
      });
      run();
      static unsigned direct_at_return;
      direct_at_return = 0;
      spawn(1, [srv](Thread *t) {
        mr(t)[0] = 41;
        call(t, srv, tag(5, 1), 0, &round.call);
        round.word = mr(t)[0];
        direct_at_return = direct_switches;
      });
      run();

      EXPECT_EQ(round.direct_at_arrival, 1u);
      EXPECT_EQ(direct_at_return - round.direct_at_arrival, c.direct ? 1u : 0u);
      EXPECT_EQ(round.call.tag, c.tag);
      EXPECT_EQ(round.word, 42u);
      EXPECT_EQ(round.again.done, c.server_gets_another);
      if (c.server_gets_another)
        {
          EXPECT_EQ(round.again.tag, tag(9, 0));
          EXPECT_EQ(third.tag, tag(9, 0));
        }
    }
}

// A reply with a map item goes the road as well, though the map opens
// interrupts: what runs meanwhile may change the road's conditions, and the
// engine's receive then goes on where the road would have waited. during
// runs inside the map, on the server's way.
struct Map_case
{
  char const *name;
  std::function<void(Direct_road &, Thread *srv, Thread *cl)> during;
  Mword map_result;
  bool direct;
  Mword reply_tag;               // what the client's call ends with
  Mword client_error;
  Ipc_result again;              // the server's wait after its reply
};

TEST_F(Direct_road, a_reply_whose_map_lets_others_run_ends_as_in_the_engine)
{
  enum : Mword { Map = 8, Mem_page = (1 << 4) | (12 << 6), Whole = 0xfc0, Br0 = 0x100 / 4 };
  static Ipc_result third;
  Mword const item_reply = tag(7, 1, 1);
  Map_case const cases[] = {
    { "nothing else runs", nullptr, 0, true, item_reply, 0, {} },
    { "a sender queues for the server, which its wait takes",
      [](Direct_road &f, Thread *srv, Thread *cl) {
        f.spawn(3, [srv](Thread *t) { send(t, srv, tag(9, 0), 0, &third); });
        srv->schedule();
        // Back on the client's time, as before the sender ran.
        f.rq().current_sched = cl->sched();
      },
      0, false, item_reply, 0, { tag(9, 0), 0, 0, true } },
    { "the server is cancelled: its wait ends at once",
      [](Direct_road &f, Thread *srv, Thread *) { f.cancel(srv); },
      0, false, item_reply, 0, { item_reply | Err, 0, Rcv_canceled, true } },
    { "the client is cancelled: the reply is in already",
      [](Direct_road &f, Thread *, Thread *cl) { f.cancel(cl); },
      0, false, item_reply, 0, {} },
    { "the map fails: both sides see it, the server does not wait", nullptr, 0x10, false,
      item_reply | Err, 0x11, { Err, 0, 0x10, true } },
  };

  for (Map_case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      restart();
      round = {};
      third = {};
      fake_map = Fake_map();
      if (c.map_result)
        fake_map.results.push_back(c.map_result);
      static Thread *srv, *cl;
      static Map_case const *now;
      now = &c;
      Direct_road *const f = this;
      fake_map.during = [f] {
        if (now->during)
          now->during(*f, srv, cl);
      };
      srv = spawn(2, [](Thread *t) {
        wait(t, 0, &round.got);
        round.direct_at_arrival = direct_switches;
        mr(t)[0] = 42;
        mr(t)[1] = Map;
        mr(t)[2] = 0x1000 | Mem_page;
        reply_and_wait(t, tag(7, 1, 1), 0, &round.again);
      });
      run();
      static unsigned direct_at_return;
      direct_at_return = 0;
      cl = spawn(1, [](Thread *t) {
        mr(t)[Br0] = 0;
        mr(t)[Br0 + 1] = Map;
        mr(t)[Br0 + 2] = Whole;
        call(t, srv, tag(5, 1), 0, &round.call);
        round.word = mr(t)[0];
        direct_at_return = direct_switches;
      });
      run();

      EXPECT_EQ(fake_map.calls.size(), 1u);
      EXPECT_EQ(round.direct_at_arrival, 1u);
      EXPECT_EQ(direct_at_return - round.direct_at_arrival, c.direct ? 1u : 0u);
      ASSERT_TRUE(round.call.done);
      EXPECT_EQ(round.call.tag, c.reply_tag);
      EXPECT_EQ(round.call.error, c.client_error);
      if (!c.client_error)
        {
          EXPECT_EQ(round.word, 42u);
        }
      EXPECT_EQ(round.again.done, c.again.done);
      if (c.again.done)
        {
          EXPECT_EQ(round.again.tag, c.again.tag);
          EXPECT_EQ(round.again.error, c.again.error);
        }
      EXPECT_EQ(ipc_bits(cl), 0u);
      EXPECT_EQ(third.done, c.again.tag == tag(9, 0));
    }
}

// A caller the road left waiting for its reply, cancelled instead, runs
// first (it has the higher priority): the call ends with the receive
// cancelled, and the server cannot reply late.
TEST_F(Direct_road, a_cancelled_caller_ends_its_call_in_the_engine)
{
  static Ipc_result c, s, late;
  c = s = late = {};
  static Thread *cl;
  Direct_road *const f = this;
  Thread *srv = spawn(2, [f](Thread *t) {
    wait(t, 0, &s);
    f->cancel(cl);
    t->schedule();
    reply_and_wait(t, tag(7, 0), 0, &late);
  });
  run();
  cl = spawn(3, [srv](Thread *t) { call(t, srv, tag(5, 0), 0, &c); });
  run();
  EXPECT_EQ(direct_switches, 1u);
  EXPECT_EQ(c.tag, tag(5, 0) | Err);
  EXPECT_EQ(c.error, Mword(Rcv_canceled));
  EXPECT_EQ(late.tag, Mword(Err));
  EXPECT_EQ(late.error, 4u);
}

// A server the road left in its open wait takes the next message from
// the engine as well: one with an item.
TEST_F(Direct_road, a_server_waiting_on_the_road_receives_from_the_engine)
{
  static Ipc_result first, reply, second, next;
  first = reply = second = next = {};
  Thread *srv = spawn(2, [](Thread *t) {
    wait(t, 0, &first);
    reply_and_wait(t, tag(7, 0), 0, &second);
    reply_and_wait(t, tag(8, 0), 0, &next);
  });
  run();
  spawn(1, [srv](Thread *t) { call(t, srv, tag(5, 0), 0, &reply); });
  run();
  EXPECT_EQ(direct_switches, 2u);
  static Ipc_result other;
  other = {};
  spawn(1, [srv](Thread *t) {
    mr(t)[0] = 0;
    mr(t)[1] = 0;
    call(t, srv, tag(6, 0, 1), 0, &other);
  });
  run();
  EXPECT_EQ(second.tag, tag(6, 0, 1));
  EXPECT_EQ(other.tag, tag(8, 0));
  EXPECT_EQ(reply.tag, tag(7, 0));
}

// A send followed by an open wait, from a thread on someone else's time,
// goes by the road as well; the partner gets no reply capability, as it
// would not from the engine: the sender waits for anyone.
TEST_F(Direct_road, a_send_then_open_wait_gives_no_reply_capability)
{
  static Ipc_result a, b, back;
  a = b = back = {};
  static Thread *sender;
  static Mword reply_cap;
  reply_cap = ~Mword(0);
  Thread *rcv = spawn(2, [](Thread *t) {
    wait(t, 0, &b);
    reply_cap = t->reply_cap();
    send(t, sender, tag(6, 0), 0, &back);
  });
  run();
  Direct_road *const f = this;
  sender = spawn(1, [f, rcv](Thread *t) {
    f->rq().current_sched = nullptr;   // as on a caller's time after a hand-over
    ipc(t, tag(5, 0), 0x40, rcv, true, nullptr, 0, 3, &a);
  });
  run();
  EXPECT_EQ(direct_switches, 1u);
  EXPECT_EQ(b.tag, tag(5, 0));
  EXPECT_EQ(b.label, 0x40u);
  EXPECT_EQ(reply_cap, 0u);
  EXPECT_EQ(a.tag, tag(6, 0));
  EXPECT_EQ(back.tag, tag(6, 0));
}

// Which partner the road sends to user mode at once, without its own way
// back through the kernel: one that waits on the road with its result in
// its entry frame and nothing else to do. Two calls and their replies; the
// server's first wait is the engine's, so the first call takes the long
// way into the server.
struct Exit_case
{
  char const *name;
  bool reported_after;    // the client's calls are an alien thread's, seen after they ran
  bool own_frame;         // the client's results go to a frame of its own, as a fault message's
  bool request_pending;   // the client has a request waiting when the first reply comes
  std::vector<char> exits;  // 'c' the client, 's' the server, in order
};

// A call to a partner that waits for exactly this thread, in the closed
// wait of its own call, ends that wait; the partner keeps the reply
// capability it holds for its own caller: only an open wait takes the
// caller's.
TEST_F(Direct_road, a_partner_in_a_closed_wait_keeps_its_reply_capability)
{
  static Ipc_result top, mid_got, mid_call, mid_again, back_got, back_call;
  static Mword mid_cap_after;
  static Thread *mid, *back;
  top = mid_got = mid_call = mid_again = back_got = back_call = {};
  mid_cap_after = 0;
  back = spawn(3, [](Thread *t) {
    wait(t, 0, &back_got);
    call(t, mid, tag(6, 1), 0, &back_call);
  });
  run();
  mid = spawn(2, [](Thread *t) {
    wait(t, 0, &mid_got);
    call(t, back, tag(5, 1), 0, &mid_call);
    mid_cap_after = t->reply_cap();
    reply_and_wait(t, tag(7, 1), 0, &mid_again);
  });
  run();
  unsigned const before = direct_switches;
  Thread *const caller = spawn(1, [](Thread *t) { call(t, mid, tag(4, 1), 0, &top); });
  run();

  EXPECT_GT(direct_switches, before);
  ASSERT_TRUE(mid_call.done);
  EXPECT_EQ(mid_call.tag, tag(6, 1)) << "the back end's call ends the middle's wait";
  EXPECT_EQ(mid_cap_after & ~Mword(3), reinterpret_cast<Mword>(caller));
  ASSERT_TRUE(top.done) << "the middle's reply went to another thread";
  EXPECT_EQ(top.tag, tag(7, 1));
  EXPECT_FALSE(back_call.done);
}

TEST_F(Direct_road, which_partners_go_to_user_mode_at_once)
{
  Exit_case const cases[] = {
    { "calls and replies from the entry frame", false, false, false, { 'c', 's', 'c' } },
    { "calls that the handler sees after they ran", true, false, false, { 's' } },
    { "calls with their results in a frame of their own", false, true, false, { 's' } },
    { "a client with a request pending at the first reply, done on its way back", false, false,
      true, { 's', 'c' } },
  };

  for (Exit_case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      restart();
      static Ipc_result got[3], calls[2];
      for (Ipc_result &r : got)
        r = {};
      calls[0] = calls[1] = {};
      Thread *srv = spawn(2, [](Thread *t) {
        wait(t, 0, &got[0]);
        reply_and_wait(t, tag(7, 0), 0, &got[1]);
        reply_and_wait(t, tag(8, 0), 0, &got[2]);
      });
      run();
      static Exit_case const *now;
      now = &c;
      Thread *cl = spawn(1, [srv](Thread *t) {
        t->set_syscall_reported_after(now->reported_after);
        if (now->request_pending)
          t->state_add(Thread_resched);
        for (Ipc_result &r : calls)
          {
            if (!now->own_frame)
              {
                call(t, srv, tag(5, 0), 0, &r);
                continue;
              }
            Mword frame[5] = { tag(5, 0) };
            t->ipc_send_receive(tag(5, 0), 0, srv, true, srv, 0, frame, 3);
            r.tag = frame[0];
          }
        t->set_syscall_reported_after(false);
      });
      run();

      std::vector<char> exits;
      for (Context const *e : direct_exits)
        exits.push_back(e == cl ? 'c' : e == srv ? 's' : '?');
      EXPECT_EQ(exits, c.exits);
      EXPECT_EQ(direct_switches, 4u);
      EXPECT_EQ(calls[0].tag, tag(7, 0));
      EXPECT_EQ(calls[1].tag, tag(8, 0));
      EXPECT_EQ(got[1].tag, tag(5, 0));
      EXPECT_FALSE(got[2].done);
    }
}
