// The semaphore between simulated threads: counting, Down that waits under
// its timeout, waiters woken by priority then arrival, deletion while
// waited on (and a woken waiter that runs after the object went), the pin's mask state, and the request decoding.

#include "../ipc/ipc_fixture.h"

#include "freed_watch.h"
#include "irq_test_support.h"
#include "kern/irq_semaphore.h"
#include "kern/kobject_reply.h"
#include "kern/timeout.h"
#include "q7/msgtag.h"
#include "q7/timeout.h"

#include <memory>

namespace {

using namespace Kobject_reply;

enum : Mword
{
  Err = Q7_MSGTAG_ERROR,
  Rcv_timeout = 3,
  Not_existent = 4,
  Right_down = 2,
};

struct Down_result
{
  Mword tag = ~Mword(0);
  Mword error = ~Mword(0);
  bool done = false;
};

struct Semaphore : Ipc_fixture
{
  static void SetUpTestSuite() { irq_slab_once(); }

  void SetUp() override
  {
    Ipc_fixture::SetUp();
    int err;
    sem = static_cast<Irq_semaphore *>(static_cast<Kobject *>(
        create_semaphore(&quota, nullptr, 0, nullptr, nullptr, &err, nullptr)));
  }

  void TearDown() override
  {
    if (sem)
      {
        EXPECT_TRUE(delete_object(sem));
      }
    EXPECT_EQ(quota.used(), 0u);
    Ipc_fixture::TearDown();
  }

  Mword request(Thread *t, Signed32 label, Mword words, Mword op, Unsigned8 rights, Mword timeouts)
  {
    Mword in[2] = { op };
    return sem->kinvoke(t, rights, q7_msgtag(label, words, 0, 0), in, timeouts);
  }

  void down(Thread *t, Mword timeouts, Down_result *r)
  {
    r->tag = request(t, -20, 1, 0, Right_down, timeouts);
    r->error = t->ipc_error();
    r->done = true;
  }

  Irq_quota quota;
  Irq_semaphore *sem = nullptr;
};

Mword const zero = q7_timeout(0, Q7_TIMEOUT_HALF_ZERO);

TEST_F(Semaphore, triggers_count_and_downs_take_them)
{
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(request(nullptr, -1, 0, 0, 0, 0), Mword(No_reply_flag));
  EXPECT_EQ(sem->count(), 3);
  Down_result r[4];
  spawn(3, [&](Thread *t) {
    for (Down_result &x : r)
      down(t, zero, &x);
  });
  run();
  for (int i = 0; i < 3; ++i)
    {
      EXPECT_EQ(r[i].tag, 0u) << i;
      EXPECT_EQ(r[i].error, 0u) << i;
    }
  EXPECT_EQ(r[3].tag, Err) << "no count left and a zero timeout";
  EXPECT_EQ(r[3].error, Rcv_timeout);
  EXPECT_EQ(sem->count(), 0);
}

TEST_F(Semaphore, a_down_waits_until_its_timeout)
{
  Down_result r;
  spawn(3, [&](Thread *t) { down(t, q7_timeout(0, q7_timeout_rel_us(2000)), &r); });
  run();
  ASSERT_FALSE(r.done);
  advance(1000);
  EXPECT_FALSE(r.done);
  advance(1000);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.tag, Err);
  EXPECT_EQ(r.error, Rcv_timeout);
  // The timed-out waiter left the list: the next trigger counts.
  sem->trigger();
  EXPECT_EQ(sem->count(), 1);
}

TEST_F(Semaphore, triggers_wake_waiters_by_priority_then_arrival)
{
  std::vector<int> order;
  Down_result r[3];
  unsigned const prios[3] = { 10, 10, 20 };
  for (int i = 0; i < 3; ++i)
    {
      spawn(prios[i], [&, i](Thread *t) {
        down(t, 0, &r[i]);
        order.push_back(i);
      });
      run();
    }
  EXPECT_TRUE(order.empty());
  for (int i = 0; i < 3; ++i)
    {
      sem->trigger();
      run();
    }
  EXPECT_EQ(order, (std::vector<int>{ 2, 0, 1 }));
  for (Down_result const &x : r)
    EXPECT_EQ(x.tag, 0u);
  EXPECT_EQ(sem->count(), 0) << "each trigger went to a waiter";
}

TEST_F(Semaphore, deletion_wakes_the_waiters_and_refuses_later_downs)
{
  Down_result waiting[2], late;
  Thread *waiter[2];
  for (int i = 0; i < 2; ++i)
    waiter[i] = spawn(5, [&, i](Thread *t) { down(t, q7_timeout(0, q7_timeout_rel_us(1000)), &waiting[i]); });
  run();
  Reap_list reap;
  sem->initiate_deletion(&reap);
  // Deletion has begun: a Down now would wait for a count that never comes.
  spawn(5, [&](Thread *t) { down(t, 0, &late); });
  run();
  ASSERT_TRUE(late.done);
  EXPECT_EQ(late.tag, Err);
  EXPECT_EQ(late.error, Not_existent);
  // The destroy runs above the waiters: they are woken but not yet running,
  // and their timeouts can no longer mark them.
  bool marked = true;
  spawn(6, [&](Thread *) {
    sem->destroy(&reap);
    marked = false;
    for (Thread *w : waiter)
      marked |= (w->state() & Thread_ipc_mask) != 0;
  });
  run();
  EXPECT_FALSE(marked);
  for (Down_result const &w : waiting)
    {
      ASSERT_TRUE(w.done);
      EXPECT_EQ(w.tag, Err);
      EXPECT_EQ(w.error, Not_existent);
    }
  EXPECT_TRUE(sem->put());
  delete sem;
  sem = nullptr;
}

// A waiter that the destroy takes off the list runs only after the object
// has gone, one grace period later. Whatever else marked it meanwhile (its
// timeout, which fired before the destroy, or a cancel after it), it must
// not touch the semaphore again: it has its answer from the destroy.
TEST_F(Semaphore, a_waiter_woken_by_the_destroy_leaves_the_freed_object_alone)
{
  struct Case
  {
    char const *name;
    bool timeout_first;
  } const cases[] = {
    { "its timeout marked it before the destroy", true },
    { "a cancel came after the destroy", false },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      Down_result r;
      Thread *const w = spawn(5, [&](Thread *t) { down(t, q7_timeout(0, q7_timeout_rel_us(1000)), &r); });
      run();
      ASSERT_FALSE(r.done);

      // The deletion runs above the waiter, which therefore runs only after
      // the semaphore went.
      std::unique_ptr<Freed_watch> watch;
      Mword marks = 0;
      spawn(6, [&](Thread *) {
        if (c.timeout_first)
          {
            fake_clock_us += 1000;
            Timeout_queue::timeout_queue.cpu(0).do_timeouts(fake_clock_us);
          }
        Irq_semaphore *const gone = sem;
        EXPECT_TRUE(delete_object(sem));
        sem = nullptr;
        watch.reset(new Freed_watch(gone, sizeof(*gone)));
        if (!c.timeout_first)
          w->ex_regs(~Mword(0), ~Mword(0), nullptr, nullptr, nullptr, Thread::Exr_cancel);
        marks = w->state() & (Thread_timeout | Thread_cancel);
      });
      run();
      bool const touched = watch->touched();
      watch.reset();
      EXPECT_EQ(marks, Mword(c.timeout_first ? Thread_timeout : Thread_cancel));
      EXPECT_FALSE(touched) << "the waiter took the freed semaphore's lock";
      ASSERT_TRUE(r.done);
      EXPECT_EQ(r.tag, Err);
      EXPECT_EQ(r.error, Not_existent);
    }
}

// An edge pin rests while counts wait and opens again when a Down leaves
// one; a level pin opens only on request, and only with no count left.
TEST_F(Semaphore, the_pin_follows_the_count)
{
  Recording_chip chip;
  chip.bind(sem, true);
  __atomic_fetch_or(&sem->flags, Irq_base::F_enabled, __ATOMIC_SEQ_CST);
  sem->hit();
  sem->hit();
  EXPECT_EQ(chip.calls, "ack mask_and_ack ");
  EXPECT_FALSE(sem->is_unmasked());
  Down_result r;
  spawn(3, [&](Thread *t) { down(t, zero, &r); });
  run();
  EXPECT_EQ(chip.calls, "ack mask_and_ack unmask ");
  EXPECT_TRUE(sem->is_unmasked());

  chip.calls.clear();
  sem->switch_mode(false);
  sem->hit();
  EXPECT_EQ(chip.calls, "mask_and_ack ");
  EXPECT_EQ(request(nullptr, -1, 1, 4, 0, 0), Mword(No_reply_flag));
  EXPECT_EQ(chip.calls, "mask_and_ack ") << "counts still wait";
  Down_result rr[2];
  spawn(3, [&](Thread *t) {
    for (Down_result &x : rr)
      down(t, zero, &x);
  });
  run();
  EXPECT_EQ(request(nullptr, -1, 1, 4, 0, 0), Mword(No_reply_flag));
  EXPECT_EQ(chip.calls, "mask_and_ack unmask ");
  EXPECT_EQ(sem->count(), 0);
}

Irq_request_case const decode_cases[] = {
  { "down without words", -20, 0, 0, 2, error(Invalid) },
  { "down without the right", -20, 1, 0, 1, error(No_right) },
  { "another opcode", -20, 1, 1, 2, error(No_opcode) },
  { "label -1 opcode 3", -1, 1, 3, 2, error(No_opcode) },
  { "a sender's label", -18, 1, 1, 2, error(No_protocol) },
};

TEST_F(Semaphore, refuses_malformed_requests)
{
  for (Irq_request_case const &c : decode_cases)
    EXPECT_EQ(request(nullptr, c.label, c.words, c.op, c.rights, 0), c.expected) << c.name;
  EXPECT_EQ(sem->count(), 0);
}

}
