// Deferred requests: local execution, queueing for another CPU with one
// request interrupt, and the answer travelling back.

#include "sched_fixture.h"

#include "kernel_shim.h"

namespace {

struct Call_log
{
  std::vector<int> order;
};

struct Request_arg
{
  Call_log *log;
  int id;
};

// Logs its id and asks for an answer.
unsigned logging_request(Drq *, Context *, void *arg)
{
  auto *a = static_cast<Request_arg *>(arg);
  a->log->order.push_back(a->id);
  return 0;
}

class Drq_test : public Sched_fixture
{
protected:
  void SetUp() override
  {
    Sched_fixture::SetUp();
    set_cpu_online(1, true);
    kernel1 = make(0, 1);
    kernel1->state_add(Thread_ready);
    Context::kernel_context.cpu(1) = kernel1;
  }
  Test_context *kernel1;
  Call_log log;
};

TEST_F(Drq_test, request_to_a_local_context_runs_at_once)
{
  Test_context *sender = make_ready(5);
  Test_context *target = make(5);
  run(sender);
  Request_arg arg{ &log, 1 };
  Drq *d = sender->own_drq();
  d->func = logging_request;
  d->arg = &arg;
  sender->state_add(Thread_drq_wait);
  EXPECT_FALSE(target->enqueue_drq(d));
  EXPECT_EQ(log.order, (std::vector<int>{ 1 }));
  EXPECT_FALSE(target->in_ready_list()) << "it cannot run";
  EXPECT_FALSE(sender->state() & Thread_drq_wait);
  EXPECT_FALSE(d->queued());
  EXPECT_EQ(fake_switch.ipis[1], 0u);
}

// Sender s of CPU 0 sends a logging request with id to target.
void send_logged(Test_context *s, Test_context *target, Request_arg *arg)
{
  host_current_context = s;
  s->own_drq()->func = logging_request;
  s->own_drq()->arg = arg;
  s->state_add(Thread_drq_wait);
  EXPECT_FALSE(target->enqueue_drq(s->own_drq()));
}

TEST_F(Drq_test, remote_requests_share_one_interrupt_and_run_in_order)
{
  Test_context *a = make_ready(5);
  Test_context *b = make_ready(5);
  Test_context *target = make(5, 1);
  Request_arg arg_a{ &log, 1 }, arg_b{ &log, 2 };
  send_logged(a, target, &arg_a);
  send_logged(b, target, &arg_b);
  EXPECT_EQ(fake_switch.ipis[1], 1u);
  EXPECT_TRUE(log.order.empty());

  // CPU 1 takes the request interrupt while its kernel thread runs: the
  // requests run there and then, and the target, which waits for nothing
  // of them, stays as it was.
  run(kernel1);
  Context *mq = nullptr;
  Pending_queue::handle_requests(&mq);
  EXPECT_EQ(log.order, (std::vector<int>{ 1, 2 }));
  EXPECT_FALSE(target->state() & Thread_ready_mask);
  EXPECT_FALSE(target->in_ready_list());

  // Both answers travel back to CPU 0 with one more interrupt.
  EXPECT_EQ(fake_switch.ipis[0], 1u);
  run(kernel_thread);
  Pending_queue::handle_requests(&mq);
  EXPECT_FALSE(a->state() & Thread_drq_wait);
  EXPECT_FALSE(b->state() & Thread_drq_wait);
}

// The deletion of a thread that a better one of its CPU keeps from
// running: a driver of priority 100 on CPU 0 waited for ever for its kill
// request to a thread of priority 2, queued behind a thread of priority 3
// that looped through its exception handler on CPU 1.
TEST_F(Drq_test, a_request_to_a_context_kept_from_running_is_answered_at_once)
{
  Test_context *sender = make_ready(100);
  Test_context *target = make_ready(2, 1);
  Test_context *hog = make_ready(3, 1);
  Request_arg arg{ &log, 4 };
  send_logged(sender, target, &arg);

  run(hog);
  Context *mq = nullptr;
  Pending_queue::handle_requests(&mq);
  EXPECT_EQ(log.order, (std::vector<int>{ 4 }));
  EXPECT_TRUE(target->drq_queue()->empty());
  EXPECT_FALSE(target->state() & Thread_drq_ready);
  EXPECT_EQ(target->running_under_lock(), Context::Not_under_lock);

  run(kernel_thread);
  Pending_queue::handle_requests(&mq);
  EXPECT_FALSE(sender->state() & Thread_drq_wait);
  EXPECT_TRUE(sender->state() & Thread_ready);
}

// A lock owner helped onto another CPU runs there: its requests wait
// until it is back and runs on its own CPU.
TEST_F(Drq_test, a_request_to_a_context_running_under_a_lock_elsewhere_waits_for_its_return)
{
  Test_context *sender = make_ready(100);
  Test_context *target = make_ready(2, 1);
  Request_arg arg{ &log, 5 };
  send_logged(sender, target, &arg);
  target->set_running_under_lock(Context::Running_locked);

  run(kernel1);
  Context *mq = nullptr;
  Pending_queue::handle_requests(&mq);
  EXPECT_TRUE(log.order.empty());
  EXPECT_TRUE(target->state() & Thread_drq_ready);

  target->set_running_under_lock(Context::Not_under_lock);
  run(target);
  target->handle_pending_requests();
  EXPECT_EQ(log.order, (std::vector<int>{ 5 }));
  EXPECT_FALSE(target->state() & Thread_drq_ready);
}

// The same context kept from running by a better one: when the helper's
// CPU lets it go, or a helper drops its reservation, its CPU hears of the
// requests again and runs them at once.
TEST_F(Drq_test, requests_left_for_a_marked_context_run_when_the_mark_goes)
{
  for (Context::Running_under_lock mark : { Context::Running_locked, Context::Reserved_by_helper })
    {
      SCOPED_TRACE(mark);
      log.order.clear();
      fake_switch = Fake_switch();
      Test_context *sender = make_ready(100);
      Test_context *target = make_ready(2, 1);
      Test_context *hog = make_ready(3, 1);
      Request_arg arg{ &log, 6 };
      send_logged(sender, target, &arg);
      target->set_running_under_lock(mark);

      run(hog);
      Context *mq = nullptr;
      Pending_queue::handle_requests(&mq);
      ASSERT_TRUE(log.order.empty());
      ASSERT_TRUE(target->state() & Thread_drq_ready);

      host_current_context = kernel_thread;
      target->unmark_running_under_lock();
      EXPECT_EQ(fake_switch.ipis[1], 2u);
      run(hog);
      Pending_queue::handle_requests(&mq);
      EXPECT_EQ(log.order, (std::vector<int>{ 6 }));
      EXPECT_FALSE(target->state() & Thread_drq_ready);
      EXPECT_EQ(target->running_under_lock(), Context::Not_under_lock);
    }
}

TEST_F(Drq_test, request_to_an_offline_cpu_runs_locally)
{
  set_cpu_online(1, false);
  Test_context *sender = make_ready(5);
  Test_context *target = make(5, 1);
  run(sender);
  Request_arg arg{ &log, 7 };
  sender->own_drq()->func = logging_request;
  sender->own_drq()->arg = &arg;
  target->enqueue_drq(sender->own_drq());
  EXPECT_EQ(log.order, (std::vector<int>{ 7 }));
  EXPECT_TRUE(target->drq_queue()->empty());
}

TEST_F(Drq_test, send_drq_to_a_local_target_queues_it_when_made_ready)
{
  Test_context *target = make(7);
  run(kernel_thread);
  rq().current_sched = kernel_thread->sched();
  bool preempt = target->send_drq([](Drq *, Context *, void *arg) -> unsigned {
    static_cast<Context *>(arg)->state_add(Thread_ready);
    return 0;
  }, target);
  EXPECT_TRUE(target->in_ready_list());
  EXPECT_TRUE(preempt);
}

TEST_F(Drq_test, kernel_thread_runs_requests_of_other_contexts)
{
  Test_context *a = make_ready(5);
  run(a);
  a->set_cpu(0);
  Request_arg arg{ &log, 3 };
  a->kernel_context_drq([](Drq *, Context *, void *arg) -> unsigned {
    return logging_request(nullptr, nullptr, arg) | Drq::No_answer;
  }, &arg);
  ASSERT_EQ(fake_switch.calls.size(), 1u);
  EXPECT_EQ(fake_switch.calls[0].to, kernel_thread);
  EXPECT_EQ(Context::kernel_request.cpu(0).context, a);
  kernel_thread->handle_pending_requests();
  EXPECT_EQ(log.order, (std::vector<int>{ 3 }));
}

}
