// Which invocations system call 0 carries out on its IPC fast path and
// which it leaves to the general entry, with the same results either way.
// A client of task 0 calls a server of task 1 twice through a gate; the
// server's first wait is the engine's, so the first call always takes the
// general entry, and the reply to it and the second round are the fast
// path's unless the case stands in its way.

#include "ipc_fixture.h"

#include <array>
#include <algorithm>
#include <functional>
#include <utility>

#include "fake_map_fpage.h"
#include "kern/drq.h"
#include "kern/ipc_gate.h"
#include "kern/map_util-obj.h"
#include "kern/msg_items.h"
#include "kern/ram_quota.h"
#include "kern/reap_list.h"
#include "kern/syscall_entry.h"
#include "kern/test_ipc.h"
#include "q7/cap_sel.h"
#include "q7/msgtag.h"
#include "q7/protocols.h"
#include "q7/timeout.h"

namespace {

enum : Mword
{
  Err = Q7_MSGTAG_ERROR,
  Label = 0x50,
  Gate_slot = 6,
  Control_slot = 7,
  Empty_slot = 8,
  Unbound_slot = 9,
  Thread_slot = 10,
  Not_existent = 4,
  Send_timeout = 2,
};

Mword tag(int label, unsigned words, unsigned items = 0) { return q7_msgtag(label, words, items, 0); }
Mword call_sel(Mword slot) { return q7_cap_sel(slot, Q7_CAP_OP_CALL); }
Mword const Reply_and_wait = Q7_CAP_SEL_REPLY | Q7_CAP_SEL_SEND | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT;

// The invocations that reached the general entry, by who made them, and
// what a case has the entry do first.
std::vector<char> general;
std::function<void()> on_general;
Thread *client, *server;

class Gate_quota final : public Ram_quota
{
public:
  Gate_quota() : Ram_quota(nullptr, 1 << 20) {}
};

}

namespace {

// Notes that thread t reached the general entry and runs what the case has
// it do first.
void note_general(Thread *t)
{
  general.push_back(t == client ? 'c' : t == server ? 's' : '?');
  if (on_general)
    std::exchange(on_general, nullptr)();
}

}

// The general entry of system call 0, as far as these tests invoke it: the
// reply capability, and gates in the caller's object space.
void sys_invoke(Thread *t)
{
  note_general(t);
  Mword *const f = t->entry_frame()->r;
  Mword const sel = f[Entry_frame::Selector_reg];
  if (sel & Q7_CAP_SEL_REPLY)
    {
      Unsigned8 rights;
      Thread *const caller = t->take_reply_cap(&rights);
      if (!caller)
        {
          t->set_ipc_error(Not_existent);
          f[0] = Err;
          return;
        }
      bool const open = sel & Q7_CAP_SEL_OPEN_WAIT;
      t->ipc_send_receive(f[0], f[4], caller, true, open ? nullptr : caller, f[3], f, rights);
      return;
    }
  Unsigned8 rights = 0;
  Kobject_iface *const o = t->task()->obj_space()->lookup(sel >> Q7_CAP_SEL_INDEX_SHIFT, &rights);
  if (!o)
    {
      t->set_ipc_error(Not_existent);
      f[0] = Err;
      return;
    }
  o->invoke(Unsigned8(sel), rights, f, t->utcb_words());
}

// The general entry's end for an object the fast path found in the slot:
// the same as the lookup above.
void sys_invoke_object(Thread *t, Kobject_iface *o, Unsigned8 rights)
{
  note_general(t);
  Mword *const f = t->entry_frame()->r;
  o->invoke(Unsigned8(f[Entry_frame::Selector_reg]), rights, f, t->utcb_words());
}

namespace {

// What a case's two rounds left behind.
struct Rounds
{
  Ipc_result got[3], calls[2];
  Mword words[2] = {};
  Mword reply_cap_at_arrival = 0;
  std::vector<char> first_general;
} rounds;

struct Fast_path : Ipc_fixture
{
  using Ipc_fixture::rq;
  using Ipc_fixture::spawn;

  static void SetUpTestSuite() { init_gates(); }

  // System call 0 of the running thread t from its entry frame.
  static void invoke(Thread *t, Mword sel, Mword tag, Mword timeouts, Ipc_result *out)
  {
    Mword *const f = t->entry_frame()->r;
    f[Entry_frame::Tag_reg] = tag;
    f[Entry_frame::Selector_reg] = sel;
    f[Entry_frame::Timeout_reg] = timeouts;
    f[Entry_frame::Label_reg] = 0;
    t->set_ipc_error(0);
    sys_invoke_fast(t);
    out->tag = f[0];
    out->label = f[4];
    out->error = t->ipc_error();
    out->done = true;
  }

  void map(Kobject_iface *o, Mword slot)
  {
    Reap_list reap;
    ASSERT_TRUE(map_obj_initially(o, tasks[0]->obj_space(), slot, &reap));
  }

  void SetUp() override
  {
    Ipc_fixture::SetUp();
    rounds = {};
    general.clear();
    on_general = nullptr;
    client = server = nullptr;
  }

  void restart()
  {
    TearDown();
    SetUp();
  }

  Gate_quota quota;
};

// The second round, with arrange_call run in the client before its call
// and arrange_reply in the server before its reply.
struct Round_case
{
  char const *name;
  Mword sel;              // of the second call
  Mword tag;              // of the second call
  Mword timeouts;         // of the second call
  std::function<void(Fast_path &, Thread *)> arrange_call;
  std::function<void(Fast_path &, Thread *)> arrange_reply;
  std::vector<char> general;  // invocations of the second round through the general entry
  Mword reply_sel = Reply_and_wait;
  Mword reply_tag = q7_msgtag(7, 1, 0, 0);
  Mword label = Label | 3;    // the gate's label with the capability's rights
};

}

TEST_F(Fast_path, which_invocations_take_it_and_all_end_alike)
{
  static Ipc_result queued;
  Round_case const cases[] = {
    { "words only, both ways", call_sel(Gate_slot), tag(5, 1), 0, nullptr, nullptr, {} },
    { "through the gate's control interface", call_sel(Control_slot), tag(5, 1), 0, nullptr,
      nullptr, {} },
    { "through the server's thread capability", call_sel(Thread_slot), tag(5, 1), 0, nullptr,
      nullptr, { 'c' }, Reply_and_wait, q7_msgtag(7, 1, 0, 0), 0 },
    // The general entry brings the server back before it runs.
    { "to a server that lives on another CPU", call_sel(Gate_slot), tag(5, 1), 0,
      [](Fast_path &, Thread *) {
        server->set_home_cpu(1);
        on_general = [] { server->set_home_cpu(0); };
      },
      nullptr, { 'c' } },
    // Items and the FPU state go from the fast path through the message
    // transfer, which leaves the client waiting on the road for the reply.
    { "a call with an item", call_sel(Gate_slot), tag(5, 1, 1), 0, nullptr, nullptr, {} },
    { "a call that carries the FPU state", call_sel(Gate_slot),
      tag(5, 1) | Q7_MSGTAG_TRANSFER_FPU, 0, nullptr, nullptr, {} },
    { "a call with the schedule bit", call_sel(Gate_slot), tag(5, 1) | Q7_MSGTAG_SCHEDULE, 0,
      nullptr, nullptr, { 'c', 's' } },
    { "a call with a receive timeout", call_sel(Gate_slot), tag(5, 1),
      q7_timeout(0, q7_timeout_rel_us(100000)), nullptr, nullptr, { 'c', 's' } },
    { "a call by a thread whose handler sees its calls", call_sel(Gate_slot), tag(5, 1), 0,
      [](Fast_path &, Thread *t) { t->state_add(Thread_alien); }, nullptr, { 'c' } },
    { "a call while a sender waits for the client", call_sel(Gate_slot), tag(5, 1), 0,
      [](Fast_path &f, Thread *t) {
        f.spawn(3, [t](Thread *s) { send(s, t, tag(9, 0), 0, &queued); });
        t->schedule();
      },
      nullptr, { 'c', 's' } },
    // The request done, the server runs on its own time: the reply is the
    // engine's.
    { "a server with a request pending on its arrival", call_sel(Gate_slot), tag(5, 1), 0,
      [](Fast_path &, Thread *) { server->state_add(Thread_resched); }, nullptr, { 'c', 's' } },
    // The request runs when the server does.
    { "a server with a request queued for it", call_sel(Gate_slot), tag(5, 1), 0,
      [](Fast_path &, Thread *) {
        static Drq drq;
        drq.func = [](Drq *, Context *, void *) { return unsigned(Drq::No_answer); };
        server->drq_queue()->enqueue(&drq);
      },
      nullptr, { 'c' } },
    { "a server that turned guest while it waited", call_sel(Gate_slot), tag(5, 1), 0,
      [](Fast_path &, Thread *) {
        ASSERT_TRUE(server->ex_regs(~Address(0), ~Address(0), nullptr, nullptr, nullptr, Thread::Exr_mode_guest));
      },
      [](Fast_path &, Thread *t) { t->hyp_regs().hcr |= Hyp_regs::Hcr_tge; }, { 'c', 's' } },
    { "a reply with an item", call_sel(Gate_slot), tag(5, 1), 0, nullptr,
      [](Fast_path &, Thread *t) { mr(t)[1] = mr(t)[2] = 0; }, {}, Reply_and_wait, tag(7, 1, 1) },
    { "a reply from a server on its own time", call_sel(Gate_slot), tag(5, 1), 0, nullptr,
      [](Fast_path &f, Thread *t) { f.rq().current_sched = t->sched(); }, { 's' } },
    { "a reply without the open wait", call_sel(Gate_slot), tag(5, 1), 0, nullptr, nullptr, { 's' },
      Q7_CAP_SEL_REPLY | Q7_CAP_OP_CALL },
  };

  for (Round_case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      restart();
      static Round_case const *now;
      now = &c;
      Fast_path *const f = this;
      server = spawn(2, [f](Thread *t) {
        wait(t, 0, &rounds.got[0]);
        for (unsigned i = 0; i < 2; ++i)
          {
            if (i == 1)
              rounds.reply_cap_at_arrival = t->reply_cap();
            if (i == 1 && now->arrange_reply)
              now->arrange_reply(*f, t);
            mr(t)[0] += 1;
            invoke(t, i == 1 ? now->reply_sel : Reply_and_wait, i == 1 ? now->reply_tag : tag(7, 1),
                   0, &rounds.got[i + 1]);
          }
      }, 1);
      Ipc_gate_obj *const g = Ipc_gate::create(&quota, server, Label);
      ASSERT_TRUE(g);
      map(g->gate_iface(), Gate_slot);
      map(g->control_iface(), Control_slot);
      map(server, Thread_slot);
      run();
      client = spawn(1, [f](Thread *t) {
        for (unsigned i = 0; i < 2; ++i)
          {
            if (i == 1)
              {
                rounds.first_general = general;
                general.clear();
                if (now->arrange_call)
                  now->arrange_call(*f, t);
              }
            mr(t)[0] = 41;
            mr(t)[1] = mr(t)[2] = 0;   // the void item of the cases that send one
            invoke(t, i ? now->sel : call_sel(Gate_slot), i ? now->tag : tag(5, 1),
                   i ? now->timeouts : 0, &rounds.calls[i]);
            rounds.words[i] = mr(t)[0];
          }
      });
      run();

      EXPECT_EQ(rounds.first_general, std::vector<char>{ 'c' }) << "the server's first wait is the engine's";
      EXPECT_EQ(general, c.general);
      ASSERT_TRUE(rounds.calls[1].done);
      EXPECT_EQ(rounds.got[1].tag, c.tag & ~Mword(Err));
      EXPECT_EQ(rounds.got[1].label, c.label);
      EXPECT_EQ(rounds.reply_cap_at_arrival & ~Mword(3), reinterpret_cast<Mword>(client));
      EXPECT_EQ(rounds.calls[1].tag, c.reply_tag);
      EXPECT_EQ(rounds.words[1], 42u);
      EXPECT_EQ(server->reply_cap(), 0u) << "the reply consumed the capability";
      EXPECT_EQ(ipc_bits(client), 0u);
      EXPECT_FALSE(rounds.got[2].done) << "the server waits again";
    }
}

// What the fast path leaves to the general entry alone: a selector beyond
// the last slot, a slot without a capability, a gate that no thread is
// bound to, the gate's own protocol, and a reply without a caller.
TEST_F(Fast_path, invocations_that_name_no_partner_fail_as_before)
{
  Ipc_gate_obj *const g = Ipc_gate::create(&quota, nullptr, Label);
  ASSERT_TRUE(g);
  map(g->gate_iface(), Unbound_slot);
  map(g->control_iface(), Control_slot);
  static Ipc_result beyond, empty, unbound, protocol, reply;
  static Mword got_label;
  client = spawn(1, [](Thread *t) {
    invoke(t, call_sel(Empty_slot) | Q7_CAP_SEL_LIMIT, tag(5, 0), 0, &beyond);
    invoke(t, call_sel(Empty_slot), tag(5, 0), 0, &empty);
    invoke(t, call_sel(Unbound_slot), tag(5, 0), q7_timeout(Q7_TIMEOUT_HALF_ZERO, 0), &unbound);
    mr(t)[0] = 0x11;   // the label, please
    invoke(t, call_sel(Control_slot), tag(Q7_PROTO_KOBJECT, 1), 0, &protocol);
    got_label = mr(t)[0];
    invoke(t, Reply_and_wait, tag(7, 0), 0, &reply);
  });
  run();
  EXPECT_EQ(general, (std::vector<char>{ 'c', 'c', 'c', 'c', 'c' }));
  for (Ipc_result const *r : { &beyond, &empty, &reply })
    {
      EXPECT_EQ(r->tag, Mword(Err));
      EXPECT_EQ(r->error, Mword(Not_existent));
    }
  EXPECT_EQ(unbound.tag, Mword(Err));
  EXPECT_EQ(unbound.error, Mword(Send_timeout));
  EXPECT_EQ(protocol.tag, tag(0, 1));
  EXPECT_EQ(got_label, Mword(Label));
}

// A server that waits on the road for the reply to a call of its own
// takes no other message from the fast path: the client queues for it.
TEST_F(Fast_path, a_server_waiting_for_another_partner_keeps_its_wait)
{
  static Ipc_result upstream, own_call, call;
  Thread *const other = spawn(3, [](Thread *t) { wait(t, 0, &upstream); }, 1);
  server = spawn(2, [other](Thread *t) { Fast_path::call(t, other, tag(6, 0), 0, &own_call); }, 1);
  Ipc_gate_obj *const g = Ipc_gate::create(&quota, server, Label);
  ASSERT_TRUE(g);
  map(g->gate_iface(), Gate_slot);
  run();
  ASSERT_TRUE(server->waits_on_road());
  client = spawn(1, [](Thread *t) { invoke(t, call_sel(Gate_slot), tag(5, 0), 0, &call); });
  run();
  EXPECT_EQ(general, std::vector<char>{ 'c' });
  EXPECT_EQ(upstream.tag, tag(6, 0));
  EXPECT_FALSE(own_call.done) << "the server still waits for its own reply";
  EXPECT_FALSE(call.done) << "the client waits in the server's sender list";
}

// A client that the fast path left waiting for its reply, cancelled
// instead, runs first (it has the higher priority): its call ends with the
// receive cancelled, and the server's late reply finds no caller.
TEST_F(Fast_path, a_cancelled_caller_ends_its_call_in_the_engine)
{
  static Ipc_result first, second, late, calls[2];
  server = spawn(2, [](Thread *t) {
    wait(t, 0, &first);
    invoke(t, Reply_and_wait, tag(7, 0), 0, &second);
    client->ex_regs(~0ul, ~0ul, nullptr, nullptr, nullptr, Thread::Exr_cancel);
    t->schedule();
    invoke(t, Reply_and_wait, tag(8, 0), 0, &late);
  }, 1);
  Ipc_gate_obj *const g = Ipc_gate::create(&quota, server, Label);
  ASSERT_TRUE(g);
  map(g->gate_iface(), Gate_slot);
  run();
  client = spawn(3, [](Thread *t) {
    for (Ipc_result &r : calls)
      invoke(t, call_sel(Gate_slot), tag(5, 0), 0, &r);
  });
  run();
  EXPECT_EQ(general, (std::vector<char>{ 'c', 's' })) << "the second call is the fast path's";
  EXPECT_EQ(calls[0].tag, tag(7, 0));
  EXPECT_EQ(second.tag, tag(5, 0));
  EXPECT_EQ(calls[1].tag, tag(5, 0) | Err);
  EXPECT_EQ(calls[1].error, 7u) << "receive cancelled";
  EXPECT_EQ(late.tag, Mword(Err));
  EXPECT_EQ(late.error, Mword(Not_existent));
  EXPECT_EQ(ipc_bits(client), 0u);
}

// A page fault's message to a pager gate whose thread waits on the road
// is the fast path's as well, from the fault's own frame; anything in its
// way leaves it to the gate's invocation, with the same message, answer
// and result either way. The pager of task 1 answers each fault and waits
// again; its first wait is the engine's, so the first fault is the gate's,
// and its answer leaves it on the road for the second.
TEST_F(Fast_path, page_faults_to_a_pager_gate)
{
  enum : Mword
  {
    Map = 8,
    Mem_page = (1 << 4) | (12 << 6),
    Read_fault = (0x24u << 26) | 0x07,
    Fault_pc = 0x00100040,
    Br0_word = 0x100 / sizeof(Mword),
  };
  static constexpr std::array<Mword, 3> Client_br = { 0xb0, 0xb1, 0xb2 };
  struct Case
  {
    char const *name;
    std::function<void(Fast_path &, Thread *)> arrange;  // in the faulting thread, before the second fault
    bool fast;
    Mword answer;        // the pager's to the second fault
    int result;
    // The pager's answer to a fault thread waiting on the road goes from
    // the fast path through the message transfer, with or without an item;
    // one that waits in the engine gets it from the general entry.
    std::vector<char> general = {};
    // Whether the answer, of words and void items alone, went the road's
    // own send instead of the transfer.
    bool road = false;
    // The answer's first four words: its items' control words and flexpages.
    std::array<Mword, 4> items = { Map, 0x1000 | Mem_page, 0, 0 };
    // Whether the transfer refuses the answer, an item of which ends past
    // the message registers: the pager's send fails, the fault is retried.
    bool answer_fails = false;
  };
  static Ipc_result queued;
  Case const cases[] = {
    { "a pager waiting on the road, answering with a map item", nullptr, true, tag(0, 0, 1), 1 },
    { "an answer without an item", nullptr, true, tag(0, 0), 1, {}, true },
    { "an answer that refuses the fault", nullptr, true, q7_msgtag(-22, 0, 0, 0), 0, {}, true },
    { "a map item in an answer that refuses the fault", nullptr, true, q7_msgtag(-22, 0, 1, 0), 0 },
    { "an answer with a void item", nullptr, true, tag(0, 0, 1), 1, {}, true, { 0, 0x1000 | Mem_page } },
    { "an answer with two void items", nullptr, true, tag(0, 0, 2), 1, {}, true, { 0, 0, 0, 0 } },
    // Items after 60 words: the first fits, the second would end past the
    // message registers.
    { "a void item after 60 words", nullptr, true, tag(0, 60, 1), 1, {}, true, { 0, 0 } },
    { "two void items after 60 words", nullptr, true, tag(0, 60, 2), 1, {}, false, { 0, 0, 0, 0 }, true },
    { "a void item, then a map item", nullptr, true, tag(0, 0, 2), 1, {}, false,
      { 0, 0, Map, 0x1000 | Mem_page } },
    { "a map item, then a void item", nullptr, true, tag(0, 0, 2), 1, {}, false,
      { Map, 0x1000 | Mem_page, 0, 0 } },
    { "a void item with the FPU state", nullptr, true, tag(0, 0, 1) | Q7_MSGTAG_TRANSFER_FPU, 1, {},
      false, { 0, 0 } },
    // What keeps the pager's own answer off the fast path keeps it off
    // the road's send as well.
    { "a void answer from a pager whose handler sees its calls",
      [](Fast_path &, Thread *) { server->state_add(Thread_alien); }, true, tag(0, 0, 1), 1, { 's' },
      false, { 0, 0 } },
    { "a pager with a request queued for it",
      [](Fast_path &, Thread *) {
        static Drq drq;
        drq.func = [](Drq *, Context *, void *) { return unsigned(Drq::No_answer); };
        server->drq_queue()->enqueue(&drq);
      },
      false, tag(0, 0, 1), 1 },
    // Its guest kernel sees its system calls, but not its faults: the
    // direct switch would give the pager its HCR.
    { "a faulting thread that turned guest",
      [](Fast_path &, Thread *t) { t->hyp_regs().hcr &= ~Unsigned64(Hyp_regs::Hcr_tge); },
      false, tag(0, 0, 1), 1, { 's' } },
    { "a faulting thread that a sender waits for",
      [](Fast_path &f, Thread *t) {
        f.spawn(3, [t](Thread *s) { send(s, t, tag(9, 0), 0, &queued); });
        t->schedule();
      },
      false, tag(0, 0, 1), 1, { 's' } },
  };

  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      restart();
      fake_map = Fake_map();
      static Case const *now;
      static Mword words[2][2];
      static int results[2];
      static unsigned fast_at_second;
      now = &c;
      server = spawn(2, [](Thread *t) {
        wait(t, 0, &rounds.got[0]);
        for (unsigned i = 0; i < 2; ++i)
          {
            words[i][0] = mr(t)[0];
            words[i][1] = mr(t)[1];
            mr(t)[0] = Map;
            mr(t)[1] = 0x1000 | Mem_page;
            if (i == 1)
              std::copy(now->items.begin(), now->items.end(), mr(t) + q7_msgtag_words(now->answer));
            invoke(t, Reply_and_wait, i ? now->answer : tag(0, 0, 1), 0, &rounds.got[i + 1]);
          }
      }, 1);
      Ipc_gate_obj *const g = Ipc_gate::create(&quota, server, Label);
      ASSERT_TRUE(g);
      map(g->gate_iface(), Gate_slot);
      run();
      Fast_path *const f = this;
      client = spawn(1, [f](Thread *t) {
        t->control(Gate_slot, Thread::No_cap);
        t->trap_state()->pc = Fault_pc;
        for (unsigned i = 0; i < 2; ++i)
          {
            if (i == 1)
              {
                fast_at_second = test_fast_fault_hand_overs;
                if (now->arrange)
                  now->arrange(*f, t);
                general.clear();
              }
            mr(t)[0] = 0x11;
            mr(t)[1] = 0x22;
            mr(t)[2] = 0x77;
            std::copy(Client_br.begin(), Client_br.end(), mr(t) + Br0_word);
            results[i] = t->handle_page_fault_pager(0x00401234 + i, Read_fault, t->task());
            rounds.words[i] = mr(t)[0];
          }
      });
      test_fast_fault_hand_overs = 0;
      test_fast_road_sends = 0;
      run();

      EXPECT_EQ(fast_at_second, 0u) << "the pager's first wait is the engine's";
      EXPECT_EQ(test_fast_fault_hand_overs - fast_at_second, c.fast ? 1u : 0u);
      EXPECT_EQ(test_fast_road_sends, c.road ? 1u : 0u);
      EXPECT_EQ(general, c.general);
      EXPECT_EQ(results[0], 1);
      EXPECT_EQ(results[1], c.result);
      for (unsigned i = 0; i < 2; ++i)
        {
          EXPECT_EQ(words[i][0], Mword(0x00401230 | 1)) << i;
          EXPECT_EQ(words[i][1], Mword(Fault_pc)) << i;
          EXPECT_EQ(rounds.words[i], 0x11u) << "the fault leaves MR0 as it was";
        }
      for (unsigned i = 0; i < 2; ++i)
        {
          EXPECT_EQ(rounds.got[i].tag, Mword(0xfffe0002)) << i;
          EXPECT_EQ(rounds.got[i].label, Mword(Label | 3)) << "the gate's label with the rights";
        }
      unsigned maps = 1;
      for (unsigned i = 0; i < q7_msgtag_items(c.answer); ++i)
        maps += c.items[2 * i] != 0;
      EXPECT_EQ(fake_map.calls.size(), maps);
      // The fault keeps its first two words; past them each void item's
      // control word is the transfer's zero.
      unsigned const answer_words = q7_msgtag_words(c.answer);
      for (unsigned i = 0; i < q7_msgtag_items(c.answer); ++i)
        {
          if (c.items[2 * i] || answer_words + 2 * i < 2 || !Msg_items::item_fits(answer_words, i))
            continue;
          EXPECT_EQ(mr(client)[answer_words + 2 * i], 0u) << "void item " << i;
        }
      EXPECT_EQ(rounds.got[2].done, c.answer_fails) << "the pager waits again";
      if (c.answer_fails)
        {
          EXPECT_EQ(rounds.got[2].tag & Err, Mword(Err));
        }
      EXPECT_EQ(ipc_bits(client), 0u);
      // An answer to the fast path's fault that lets the access run again
      // sends the faulting thread to user mode at once, from the road's
      // send or from the thread's own resume, with its UTCB as the fault's
      // way back would leave it; a refusal, and a fault the general
      // invocation carried, go that way back.
      std::vector<Exit_utcb> exits;
      for (size_t i = 0; i < direct_exits.size(); ++i)
        if (direct_exits[i] == client)
          exits.push_back(direct_exit_utcbs[i]);
      ASSERT_EQ(exits.size(), c.fast && c.result && !c.answer_fails ? 1u : 0u);
      if (exits.empty())
        continue;
      EXPECT_EQ(exits[0].mr[0], 0x11u);
      EXPECT_EQ(exits[0].mr[1], 0x22u);
      if (c.road && !answer_words)
        {
          EXPECT_EQ(exits[0].mr[2], q7_msgtag_items(c.answer) == 2 ? 0u : 0x77u)
              << "a void item's control word past the first two";
        }
      for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(exits[0].br[i], Client_br[i]) << "buffer register " << i;
    }
}

// A pager that cancels the faulting thread before it answers: the fault
// the road left waiting wakes in the engine's rest of its call, cancelled,
// gives its UTCB words back and is retried, and the pager's late answer
// finds no caller. The next fault, which the pager takes in the engine's
// wait, waits on the road with its rest in the kernel: the void answer
// then resumes it there, not straight to user mode, as the cancelled fault
// left no message out.
TEST_F(Fast_path, a_pager_that_cancels_the_fault_before_answering)
{
  enum : Mword
  {
    Read_fault = (0x24u << 26) | 0x07,
    Br0_word = 0x100 / sizeof(Mword),
    Rcv_canceled = 7,
  };
  static constexpr std::array<Mword, 3> Client_br = { 0xb0, 0xb1, 0xb2 };
  static Ipc_result got[4], late, woken;
  static int results[3];
  static Mword kept[3][5];
  static unsigned road_fault_at[3], road_sends_at[3];
  server = spawn(2, [](Thread *t) {
    wait(t, 0, &got[0]);
    invoke(t, Reply_and_wait, tag(0, 0), 0, &got[1]);
    client->ex_regs(~0ul, ~0ul, nullptr, nullptr, nullptr, Thread::Exr_cancel);
    t->schedule();
    invoke(t, Reply_and_wait, tag(0, 0), 0, &late);
    wait(t, 0, &got[2]);
    invoke(t, Reply_and_wait, tag(0, 0), 0, &got[3]);
  }, 1);
  Ipc_gate_obj *const g = Ipc_gate::create(&quota, server, Label);
  ASSERT_TRUE(g);
  map(g->gate_iface(), Gate_slot);
  run();
  test_fast_fault_hand_overs = 0;
  test_fast_road_sends = 0;
  client = spawn(3, [](Thread *t) {
    t->control(Gate_slot, Thread::No_cap);
    for (unsigned i = 0; i < 3; ++i)
      {
        if (i == 2)
          wait(t, 0, &woken);
        road_fault_at[i] = test_fast_fault_hand_overs;
        road_sends_at[i] = test_fast_road_sends;
        mr(t)[0] = 0x11;
        mr(t)[1] = 0x22;
        std::copy(Client_br.begin(), Client_br.end(), mr(t) + Br0_word);
        results[i] = t->handle_page_fault_pager(0x00401234, Read_fault, t->task());
        std::copy(mr(t), mr(t) + 2, kept[i]);
        std::copy(mr(t) + Br0_word, mr(t) + Br0_word + 3, kept[i] + 2);
      }
  });
  run();
  ASSERT_TRUE(late.done);
  ASSERT_FALSE(got[2].done) << "the pager waits for the third fault in the engine";
  ASSERT_FALSE(woken.done);
  static Ipc_result wake;
  send(kernel_thread, client, tag(1, 0), 0, &wake);
  run();

  ASSERT_TRUE(woken.done);
  EXPECT_EQ(test_fast_fault_hand_overs, 1u) << "only the second fault found the pager on the road";
  EXPECT_EQ(road_fault_at[2] - road_fault_at[1], 1u);
  EXPECT_EQ(got[1].tag, Mword(0xfffe0002)) << "the second fault reached the pager";
  EXPECT_EQ(late.tag, Mword(Err));
  EXPECT_EQ(late.error, Mword(Not_existent)) << "the late answer finds no caller";
  EXPECT_EQ(test_fast_road_sends - road_sends_at[2], 1u)
      << "the third answer is the road's own send to a fault waiting with its rest in the kernel";
  for (unsigned i = 0; i < 3; ++i)
    {
      SCOPED_TRACE(i);
      EXPECT_EQ(results[i], 1) << "a cancelled fault is retried";
      EXPECT_EQ(kept[i][0], 0x11u);
      EXPECT_EQ(kept[i][1], 0x22u);
      for (unsigned b = 0; b < 3; ++b)
        EXPECT_EQ(kept[i][2 + b], Client_br[b]) << "buffer register " << b;
    }
  EXPECT_EQ(std::count(direct_exits.begin(), direct_exits.end(), client), 0)
      << "no answer sent the faulting thread to user mode at once";
  EXPECT_FALSE(got[3].done) << "the pager waits again";
  EXPECT_EQ(ipc_bits(client), 0u);
}

// An exception's message to a handler gate whose thread waits on the road
// goes from the fast path through the message transfer, and the handler's
// full reply back to it, which sets the registers; the first exception
// finds the handler in the engine's wait.
TEST_F(Fast_path, exceptions_to_a_handler_gate)
{
  static Mword pcs[2];
  server = spawn(2, [](Thread *t) {
    wait(t, 0, &rounds.got[0]);
    for (unsigned i = 0; i < 2; ++i)
      {
        pcs[i] = mr(t)[18];
        mr(t)[2] = 0x1230 + i;   // r0
        mr(t)[18] += 4;          // pc
        invoke(t, Reply_and_wait, q7_msgtag(0, 22, 0, 0), 0, &rounds.got[i + 1]);
      }
  }, 1);
  Ipc_gate_obj *const g = Ipc_gate::create(&quota, server, Label);
  ASSERT_TRUE(g);
  map(g->gate_iface(), Gate_slot);
  run();
  static int results[2];
  static unsigned fast_at_second;
  static Mword r0[2];
  client = spawn(1, [](Thread *t) {
    t->control(Gate_slot, Gate_slot);
    Trap_state *const ts = t->trap_state();
    ts->pc = 0x00100040;
    ts->psr = 0x10;
    for (unsigned i = 0; i < 2; ++i)
      {
        if (i == 1)
          fast_at_second = test_fast_fault_hand_overs;
        results[i] = Thread::send_exception(t, ts);
        r0[i] = ts->r[0];
      }
  });
  test_fast_fault_hand_overs = 0;
  test_fast_road_sends = 0;
  run();
  EXPECT_EQ(test_fast_road_sends, 0u) << "a reply to an exception is the transfer's";

  EXPECT_EQ(fast_at_second, 0u) << "the handler's first wait is the engine's";
  EXPECT_EQ(test_fast_fault_hand_overs, 1u);
  EXPECT_EQ(general, std::vector<char>{}) << "the handler's replies go the fast path's transfer";
  for (unsigned i = 0; i < 2; ++i)
    {
      EXPECT_EQ(rounds.got[i].tag, Mword(0xfffb1016)) << i;
      EXPECT_EQ(rounds.got[i].label, Mword(Label | 3)) << i;
      EXPECT_EQ(results[i], 1) << i;
      EXPECT_EQ(r0[i], 0x1230 + i) << i;
      EXPECT_EQ(pcs[i], 0x00100040 + 4 * i) << i;
    }
  EXPECT_EQ(client->trap_state()->pc, 0x00100048u);
  EXPECT_FALSE(rounds.got[2].done) << "the handler waits again";
  EXPECT_FALSE(client->state() & Thread_exc_in_progress);
}
