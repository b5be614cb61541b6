// Message transfer between simulated threads: untyped words, map items
// through the receive buffers, local ids, and the overflow and
// map-failure words on both sides.

#include "ipc_fixture.h"

#include <cstring>
#include <functional>

#include "fake_map_fpage.h"
#include "kern/arm/fpu.h"
#include "kern/map_util-obj.h"
#include "kern/reap_list.h"
#include "q7/msgtag.h"

namespace {

enum : Mword
{
  Err = Q7_MSGTAG_ERROR,
  Br0 = 0x100 / 4,
  Br1 = 0x104 / 4,
  Map = 8,                       // control word: map item
  Compound = 1,
  Mem_page = (1 << 4) | (12 << 6),
  Cap_slot = (3 << 4) | (0 << 6),
  Whole = 0xfc0,
  Br0_fpu = 1u << 24,
};

struct Item_case
{
  char const *name;
  unsigned words, items;
  std::vector<Mword> send;      // MR0 onwards of the sender after its untyped words
  std::vector<Mword> buffers;   // BR1 onwards of the receiver (BR0 = 0: every list there)
  std::vector<Mword> map_results;
  bool same_task;
  Unsigned8 rights;
  Mword snd_error, rcv_error;   // 0: the IPC succeeded
  unsigned map_calls;
  std::vector<std::pair<unsigned, Mword>> rcv_words; // receiver MRs after it
};

class Transfer : public Ipc_fixture
{
protected:
  // What a sender of task 0 gets when it sends one page's map item to a
  // receiver of task 1 that waits with one memory buffer over the whole
  // space, of buffer control word control and task selector selector;
  // ready runs once both threads are there, just before the send.
  Ipc_result send_page_to_buffer(Mword control, Mword selector, std::function<void()> const &ready = {})
  {
    static Ipc_result snd, rcv;
    snd = rcv = {};
    Thread *r = spawn(2, [](Thread *t) { wait(t, 0, &rcv); }, 1);
    mr(r)[Br0] = 0;
    mr(r)[Br1] = control;
    mr(r)[Br1 + 1] = Whole;
    mr(r)[Br1 + 2] = selector;
    run();
    spawn(1, [r](Thread *t) {
      mr(t)[0] = Map;
      mr(t)[1] = 0x1000 | Mem_page;
      ipc(t, q7_msgtag(0, 0, 1, 0), 0, r, false, nullptr, 0, 3, &snd);
    });
    if (ready)
      ready();
    run();
    return snd;
  }
};

TEST_F(Transfer, items_through_receive_buffers)
{
  Item_case const cases[] = {
    { "63 untyped words arrive", 63, 0, {}, {}, {}, false, 3, 0, 0, 0, { { 0, 1000 }, { 62, 1062 } } },
    { "an item that would reach 0x0fc", 62, 1, { Map, 0x1000 | Mem_page }, { Map, Whole }, {}, false, 3, 8, 9, 0, {} },
    { "one memory item", 0, 1, { 0x40000000 | Map, 0x1000 | Mem_page | 7 }, { Map, Whole }, {}, false, 3, 0, 0, 1,
      { { 0, 0x40000000 | Map | Mem_page } } },
    { "a void item between two", 0, 3,
      { Map, 0x1000 | Mem_page, 0, 0, Map, 0x2000 | Mem_page }, { Map, Whole, Map, Whole }, {}, false, 3, 0, 0, 2,
      { { 0, Map | Mem_page }, { 2, 0 }, { 4, Map | Mem_page } } },
    { "no buffer for the second item", 0, 2,
      { Map, 0x1000 | Mem_page, Map, 0x2000 | Mem_page }, { Map, Whole }, {}, false, 3, 8, 9, 1, {} },
    { "compound items share one buffer", 0, 2,
      { Map | Compound, 0x1000 | Mem_page, Map, 0x2000 | Mem_page }, { Map, Whole }, {}, false, 3, 0, 0, 2, {} },
    { "an item without the map bit", 0, 1, { 0x10, 0x1000 | Mem_page }, { Map, Whole }, {}, false, 3, 8, 9, 0, {} },
    { "a flexpage of type 0", 0, 1, { Map, 0x1000 | (12 << 6) }, { Map, Whole }, {}, false, 3, 8, 9, 0, {} },
    { "the map fails", 0, 1, { Map, 0x1000 | Mem_page }, { Map, Whole }, { 0x10 }, false, 3, 0x10, 0x11, 1, {} },
    { "nothing to map is flagged in the item", 0, 1, { Map, 0x1000 | Mem_page }, { Map, Whole }, { 0x100 }, false, 3, 0, 0, 1,
      { { 0, Map | Mem_page | 2 } } },
    { "a local id within one task", 0, 1, { Map, 0x5000 | Cap_slot | 3 }, { Map | 4, Whole }, {}, true, 3, 0, 0, 0,
      { { 0, Map | Cap_slot | 6 }, { 1, 0x5000 | Cap_slot | 3 } } },
  };

  for (Item_case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      fake_map = Fake_map();
      fake_map.results.assign(c.map_results.begin(), c.map_results.end());
      static Ipc_result snd, rcv;
      snd = rcv = {};
      Thread *r = spawn(2, [](Thread *t) { wait(t, 0, &rcv); }, 1);
      mr(r)[Br0] = 0;
      for (unsigned i = 0; i < c.buffers.size(); ++i)
        mr(r)[Br1 + i] = c.buffers[i];
      run();
      Item_case const *cp = &c;
      Thread *s = spawn(1, [r, cp](Thread *t) {
        for (unsigned i = 0; i < cp->words; ++i)
          mr(t)[i] = 1000 + i;
        for (unsigned i = 0; i < cp->send.size(); ++i)
          mr(t)[cp->words + i] = cp->send[i];
        ipc(t, q7_msgtag(1, cp->words, cp->items, 0), 0, r, false, nullptr, 0, cp->rights, &snd);
      }, c.same_task ? 1 : 0);
      run();

      ASSERT_TRUE(snd.done && rcv.done);
      Mword const tag = q7_msgtag(1, c.words, c.items, 0);
      EXPECT_EQ(snd.tag, c.snd_error ? Err : tag);
      EXPECT_EQ(rcv.tag, c.rcv_error ? (tag | Err) : tag);
      if (c.snd_error)
        {
          EXPECT_EQ(snd.error, c.snd_error);
          EXPECT_EQ(rcv.error, c.rcv_error);
        }
      EXPECT_EQ(fake_map.calls.size(), c.map_calls);
      for (Map_call const &m : fake_map.calls)
        {
          EXPECT_EQ(m.from, static_cast<Space *>(s->task()));
          EXPECT_EQ(m.to, static_cast<Space *>(r->task()));
          EXPECT_EQ(m.window, Mword(Whole));
        }
      for (bool on : fake_map.irqs_on)
        EXPECT_TRUE(on);  // the map runs with interrupts enabled
      for (auto const &w : c.rcv_words)
        EXPECT_EQ(mr(r)[w.first], w.second) << "MR" << w.first;
    }
}

// A capability sent through a capability without the second right loses
// its own second right.
TEST_F(Transfer, capability_items_keep_the_write_right_only_with_it)
{
  struct Case { Unsigned8 rights; Mword fpage_sent; } const cases[] = {
    { 3, 0x5000 | Cap_slot | 0xf },
    { 1, 0x5000 | Cap_slot | 0xd },
  };
  for (Case const &k : cases)
    {
      TearDown();
      SetUp();
      fake_map = Fake_map();
      static Ipc_result snd, rcv;
      snd = rcv = {};
      Thread *r = spawn(2, [](Thread *t) { wait(t, 0, &rcv); }, 1);
      mr(r)[Br0] = 0;
      mr(r)[Br1] = Map;
      mr(r)[Br1 + 1] = Whole;
      run();
      static Unsigned8 rights;
      rights = k.rights;
      spawn(1, [r](Thread *t) {
        mr(t)[0] = Map;
        mr(t)[1] = 0x5000 | Cap_slot | 0xf;
        ipc(t, q7_msgtag(0, 0, 1, 0), 0, r, false, nullptr, 0, rights, &snd);
      });
      run();
      ASSERT_EQ(fake_map.calls.size(), 1u);
      EXPECT_EQ(fake_map.calls[0].fpage, k.fpage_sent) << int(k.rights);
    }
}

}

namespace {

// A receive buffer may name, by a capability of the receiver's, the task
// the items go into; the capability must name a task and carry the map
// right.
TEST_F(Transfer, a_buffer_names_the_task_items_go_into)
{
  enum : Mword { Task_slot = 7, Empty_slot = 8, Weak_slot = 9, All_but_map = 0x2 | 0x4 | 0xe0 };
  init_page_info();
  struct Case { Mword selector; Mword snd_error; bool to_named; } const cases[] = {
    { Task_slot << 12, 0, true },
    { Empty_slot << 12, 8, false },
    { (Task_slot << 12) | 0x800, 8, false },  // the self bit names no slot
    { Weak_slot << 12, 8, false },            // a task capability without the map right
  };
  for (Case const &k : cases)
    {
      TearDown();
      SetUp();
      fake_map = Fake_map();
      Reap_list reap;
      ASSERT_TRUE(map_obj_initially(tasks[0], tasks[1]->obj_space(), Task_slot, &reap));
      obj_map(tasks[1]->obj_space(), Task_slot, 1, tasks[1]->obj_space(), Weak_slot, &reap, false,
              All_but_map);
      Ipc_result const snd = send_page_to_buffer(Map | 1, k.selector);
      EXPECT_EQ(snd.error, k.snd_error) << std::hex << k.selector;
      ASSERT_EQ(fake_map.calls.size(), k.to_named ? 1u : 0u);
      if (k.to_named)
        {
          EXPECT_EQ(fake_map.calls[0].to, static_cast<Space *>(tasks[0]));
        }
    }
}

}

namespace {

// The task items go into must outlive the map, which runs with interrupts
// open: a task the receiver does not live in is held by the transfer for
// the map's length; the receiver's own task is held by the receiver, which
// stays in the transfer until the map is done. Afterwards every count is
// back where it was.
TEST_F(Transfer, the_task_items_go_into_is_held_while_the_map_runs)
{
  enum : Mword { Other_slot = 7, Own_slot = 8 };
  init_page_info();
  struct Case { char const *name; bool buffer_task; Mword selector; unsigned target; Mword held_by_map; } const cases[] = {
    { "the receiver's own task", false, 0, 1, 0 },
    { "its own task through a capability", true, Own_slot << 12, 1, 0 },
    { "another task through a capability", true, Other_slot << 12, 0, 1 },
  };
  for (Case const &k : cases)
    {
      TearDown();
      SetUp();
      fake_map = Fake_map();
      Reap_list reap;
      ASSERT_TRUE(map_obj_initially(tasks[0], tasks[1]->obj_space(), Other_slot, &reap));
      ASSERT_TRUE(map_obj_initially(tasks[1], tasks[1]->obj_space(), Own_slot, &reap));
      Task *const target = tasks[k.target];
      Mword before = 0, during = 0;
      fake_map.during = [&] { during = target->ref_count(); };
      Ipc_result const snd = send_page_to_buffer(Map | (k.buffer_task ? 1 : 0), k.selector,
                                                 [&] { before = target->ref_count(); });
      EXPECT_EQ(snd.error, 0u) << k.name;
      ASSERT_EQ(fake_map.calls.size(), 1u) << k.name;
      EXPECT_EQ(fake_map.calls[0].to, static_cast<Space *>(target)) << k.name;
      EXPECT_EQ(during, before + k.held_by_map) << k.name;
      EXPECT_EQ(target->ref_count(), before) << k.name;
      fake_map.during = nullptr;
    }
}

}

namespace {

// The FPU state goes along only when the tag asks, the receiver accepts
// and the capability carries the right; the live registers go with it when
// the sender owns them.
TEST_F(Transfer, fpu_state_goes_to_a_receiver_that_accepts_it)
{
  struct Case { char const *name; Mword br0; Unsigned8 rights; bool owner, moved; } const cases[] = {
    { "accepted", Br0_fpu, 3, false, true },
    { "with the live registers", Br0_fpu, 3, true, true },
    { "the receiver does not accept it", 0, 3, true, false },
    { "the capability lacks the right", Br0_fpu, 1, false, false },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      static Fpu_state state;
      static Ipc_result snd, rcv;
      static Unsigned8 rights;
      snd = rcv = {};
      rights = c.rights;
      Fpu &unit = Fpu::fpu(0);
      unit.owner = nullptr;
      Thread *r = spawn(2, [](Thread *t) { wait(t, 0, &rcv); }, 1);
      mr(r)[Br0] = c.br0;
      run();
      Thread *s = spawn(1, [r](Thread *t) {
        ipc(t, q7_msgtag(0, 0, 0, Q7_MSGTAG_TRANSFER_FPU), 0, r, false, nullptr, 0, rights, &snd);
      });
      s->set_fpu_state(&state);
      if (c.owner)
        {
          unit.owner = s;
          s->state_add(Thread_fpu_owner);
        }
      run();
      EXPECT_EQ(r->fpu_state(), c.moved ? &state : nullptr);
      EXPECT_EQ(s->fpu_state(), c.moved ? nullptr : &state);
      bool const r_owns = c.owner && c.moved;
      EXPECT_EQ(unit.owner, r_owns ? static_cast<Context *>(r) : c.owner ? s : nullptr);
      EXPECT_EQ(bool(r->state() & Thread_fpu_owner), r_owns);
      EXPECT_EQ(bool(s->state() & Thread_fpu_owner), c.owner && !c.moved);
      unit.owner = nullptr;
      r->set_fpu_state(nullptr);
      s->set_fpu_state(nullptr);
    }
}

}

namespace {

// A sender moved to the receiver's CPU while its request waited there: the
// request runs the copy while a third context runs. Neither holds the live
// registers any more, or the receiver's go stale.
TEST_F(Transfer, fpu_state_of_a_sender_moved_to_the_receivers_cpu_goes_over)
{
  struct Case { char const *name; bool receiver_owns; } const cases[] = {
    { "the unit is free", false },
    { "the receiver's registers are live", true },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.name);
      static Fpu_state state;
      Fpu &unit = Fpu::fpu(0);
      Thread *r = spawn(2, nullptr, 1);
      Thread *s = spawn(1, nullptr);
      s->set_fpu_state(&state);
      unit.owner = nullptr;
      if (c.receiver_owns)
        {
          unit.owner = r;
          r->state_add(Thread_fpu_owner);
        }
      ASSERT_NE(current(), static_cast<Context *>(s));
      ASSERT_NE(current(), static_cast<Context *>(r));
      EXPECT_NO_THROW(Thread::transfer_fpu(s, r));
      EXPECT_EQ(r->fpu_state(), &state);
      EXPECT_EQ(s->fpu_state(), nullptr);
      EXPECT_EQ(unit.owner, nullptr);
      EXPECT_FALSE(r->state() & Thread_fpu_owner);
      r->set_fpu_state(nullptr);
    }
}

}
