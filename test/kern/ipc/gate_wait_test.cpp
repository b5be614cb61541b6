// Clients of an unbound gate between simulated threads: they wait for a
// bind under their send timeout, a server bound meanwhile gets their call
// with the gate's label, and a destroy wakes them with "not existent"
// while the gate stays in memory until the last of them has let go of it.

#include "ipc_fixture.h"

#include "kern/ipc_gate.h"
#include "kern/map_util-obj.h"
#include "kern/page_info.h"
#include "kern/ram_quota.h"
#include "kern/reap_list.h"
#include "q7/timeout.h"

namespace {

class Gate_quota final : public Ram_quota
{
public:
  Gate_quota() : Ram_quota(nullptr, 1 << 20) {}
};

enum : Mword
{
  Call = 3,
  Label = 0x40,
  Not_existent = 4,
  Send_timeout = 2,
  Timeout_1ms = 0x03e8 << 16,   // send half: 1000 us
};

struct Gate_wait : Ipc_fixture
{
  static void SetUpTestSuite() { init_gates(); }

  // The running thread t calls gate g through a capability with rights.
  static void call_gate(Thread *t, Ipc_gate *g, Mword timeouts, Unsigned8 rights, Ipc_result *out)
  {
    Mword *f = t->entry_frame()->r;
    f[0] = 0;
    f[3] = timeouts;
    f[4] = 0;
    t->set_ipc_error(0);
    g->invoke(Call, rights, f, t->utcb_words());
    out->tag = f[0];
    out->label = f[4];
    out->error = t->ipc_error();
    out->done = true;
  }

  // The running thread t binds g to the thread in slot of task 0 with the
  // label Label; the reply tag.
  Mword bind(Thread *t, Ipc_gate *g, Mword slot)
  {
    Mword *const in = t->utcb_words();
    Mword const req[4] = { 0x10, Label, 1, (slot << 12) | 0x3f };
    for (unsigned i = 0; i < 4; ++i)
      in[i] = req[i];
    return g->control(tasks[0], 3, (Mword(Unsigned16(-10)) << 16) | (1 << 6) | 2, in, in);
  }

  Gate_quota quota;
};

// A bind's grace period: nothing else runs on the host meanwhile.
class No_wait final : public Rcu_waiter
{
public:
  void rcu_wait() override {}
};

TEST_F(Gate_wait, a_destroy_wakes_the_client_which_frees_the_gate_last)
{
  Ipc_gate *const g = Ipc_gate::create(&quota, nullptr, Label);
  ASSERT_TRUE(g);
  Mword const charged = quota.used();
  Ipc_result r;
  spawn(2, [&](Thread *t) { call_gate(t, g, 0, 3, &r); });
  run();
  ASSERT_FALSE(r.done);

  // The deletion as the reap list runs it (destroy, grace period, put),
  // by a thread above the woken client, which therefore runs only after.
  bool put = true;
  Mword during = 0;
  spawn(3, [&](Thread *) {
    Reap_list reap;
    g->initiate_deletion(&reap);
    g->destroy(&reap);
    put = g->put();
    if (put)
      delete g;
    during = quota.used();
  });
  run();
  EXPECT_FALSE(put) << "the gate went while its client still used it";
  EXPECT_EQ(during, charged);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.tag, 0x8000u);
  EXPECT_EQ(r.error, Not_existent);
  EXPECT_EQ(quota.used(), 0u) << "the client did not free the gate";
}

TEST_F(Gate_wait, a_bind_lets_the_waiting_client_call_the_new_thread)
{
  enum : Mword { Server_slot = 5 };
  No_wait no_wait;
  Reap_list::set_rcu_waiter(&no_wait);
  Ipc_gate *const g = Ipc_gate::create(&quota, nullptr, Label);
  Ipc_result server, client;
  Thread *const s = spawn(2, [&](Thread *t) { wait(t, 0, &server); });
  spawn(2, [&](Thread *t) { call_gate(t, g, 0, 1, &client); });
  Reap_list reap;
  ASSERT_TRUE(map_obj_initially(s, tasks[0]->obj_space(), Server_slot, &reap));
  run();
  ASSERT_FALSE(client.done);
  ASSERT_FALSE(server.done);

  Mword bound = ~Mword(0);
  spawn(3, [&](Thread *t) { bound = bind(t, g, Server_slot); });
  run();
  EXPECT_EQ(bound, 0u);
  ASSERT_TRUE(server.done);
  EXPECT_EQ(server.label, Label | 1) << "the gate's label with the client's rights";
  EXPECT_FALSE(client.done) << "the call waits for its reply";
  Reap_list::set_rcu_waiter(nullptr);
}

// A bind's grace period in which the gate's deletion runs to its end, as
// one whose grace period ends with the bind's: the gate must outlive the
// bind, which still wakes its waiters after the wait.
class Deleting_wait final : public Rcu_waiter
{
public:
  void rcu_wait() override
  {
    Reap_list reap;
    gate->initiate_deletion(&reap);
    gate->destroy(&reap);
    // A gate the deletion would free stays: the bind goes on in it.
    put = gate->put();
  }

  Ipc_gate *gate = nullptr;
  bool put = true;
};

TEST_F(Gate_wait, a_deletion_during_a_binds_grace_period_leaves_the_gate_to_the_bind)
{
  enum : Mword { Server_slot = 5 };
  Ipc_gate *const g = Ipc_gate::create(&quota, nullptr, Label);
  ASSERT_TRUE(g);
  Thread *const s = spawn(2, nullptr);
  Reap_list reap;
  ASSERT_TRUE(map_obj_initially(s, tasks[0]->obj_space(), Server_slot, &reap));
  Deleting_wait deleting;
  deleting.gate = g;
  Reap_list::set_rcu_waiter(&deleting);

  Mword bound = ~Mword(0), during = 0;
  spawn(3, [&](Thread *t) {
    bound = bind(t, g, Server_slot);
    during = quota.used();
  });
  run();
  Reap_list::set_rcu_waiter(nullptr);
  EXPECT_EQ(bound, 0u);
  EXPECT_FALSE(deleting.put) << "the gate went while the bind still used it";
  if (deleting.put)
    delete g;
  EXPECT_EQ(during, 0u) << "the bind did not free the gate it held last";
}

TEST_F(Gate_wait, the_send_timeout_ends_the_wait)
{
  Ipc_gate *const g = Ipc_gate::create(&quota, nullptr, Label);
  Ipc_result zero, finite;
  spawn(2, [&](Thread *t) { call_gate(t, g, Mword(Q7_TIMEOUT_HALF_ZERO) << 16, 3, &zero); });
  spawn(2, [&](Thread *t) { call_gate(t, g, Timeout_1ms, 3, &finite); });
  run();
  EXPECT_TRUE(zero.done);
  EXPECT_EQ(zero.error, Send_timeout);
  ASSERT_FALSE(finite.done);
  advance(1000);
  ASSERT_TRUE(finite.done);
  EXPECT_EQ(finite.tag, 0x8000u);
  EXPECT_EQ(finite.error, Send_timeout);
  g->wake_waiters();
  if (g->put())
    delete g;
  EXPECT_EQ(quota.used(), 0u);
}

}
