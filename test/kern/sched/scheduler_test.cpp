// Scheduling decisions and timeslices with a fake clock and switch.

#include "sched_fixture.h"

#include "../fakes/fake_cpu_lock.h"
#include "kernel_shim.h"

namespace {

using Scheduler_test = Sched_fixture;

// The scheduler picks the caller itself, so no switch is made, yet the kernel thread still becomes
// timeslice owner and gets a timeout.
TEST_F(Scheduler_test, idle_cpu_keeps_running_its_kernel_thread)
{
  kernel_thread->schedule();
  EXPECT_TRUE(fake_switch.calls.empty());
  EXPECT_EQ(rq().current_sched, kernel_thread->sched());
  EXPECT_TRUE(Timeslice_timeout::timeslice_timeout.cpu(0).is_set());
}

TEST_F(Scheduler_test, highest_priority_runs_first)
{
  Test_context *low = make_ready(3);
  Test_context *high = make_ready(200);
  kernel_thread->schedule();
  ASSERT_EQ(fake_switch.calls.size(), 1u);
  EXPECT_EQ(fake_switch.calls[0].to, high);
  EXPECT_EQ(fake_switch.calls[0].mode, Context::Own_time);
  (void)low;
}

TEST_F(Scheduler_test, woken_context_of_equal_priority_preempts)
{
  Test_context *a = make_ready(5);
  run(a);
  rq().current_sched = a->sched();
  Test_context *b = make(5);
  // The woken context takes over the timeslice as well as the CPU: current_sched moves from a to
  // b.
  b->activate();
  ASSERT_EQ(fake_switch.calls.size(), 1u);
  EXPECT_EQ(fake_switch.calls[0].to, b);
  EXPECT_EQ(rq().current_sched, b->sched());
}

TEST_F(Scheduler_test, woken_lower_priority_goes_first_in_its_list_without_switch)
{
  Test_context *a = make_ready(5);
  Test_context *peer = make_ready(3);
  run(a);
  rq().current_sched = a->sched();
  Test_context *b = make(3);
  // Priority 3 cannot displace the running 5, so b is only queued, at the front and thus ahead of
  // peer, which was already waiting.
  b->activate();
  EXPECT_TRUE(fake_switch.calls.empty());
  EXPECT_EQ(rq().heads[3], b->sched());
  EXPECT_TRUE(peer->in_ready_list());
}

TEST_F(Scheduler_test, blocked_and_woken_again_is_queued_once)
{
  Test_context *a = make_ready(5);
  run(kernel_thread);
  rq().current_sched = kernel_thread->sched();
  Test_context *high = make_ready(9);
  run(high);
  rq().current_sched = high->sched();
  // Blocking clears the state bit but leaves the context in its ready list, so the wake-ups below
  // meet one that is still queued and must not insert it again.
  a->state_del(Thread_ready);
  a->activate();
  a->activate();
  Sched_context *h = rq().heads[5];
  // A single dequeue has to empty the list; a second insertion would leave a head behind.
  rq().dequeue(h);
  EXPECT_EQ(rq().heads[5], nullptr);
}

// The blocked context still heads the list of 7 when the scheduler looks. It is taken out at that
// point and the search goes on to priority 4, so blocking itself need not touch the queue.
TEST_F(Scheduler_test, non_runnable_heads_are_dropped_lazily)
{
  Test_context *blocked = make_ready(7);
  Test_context *ready = make_ready(4);
  blocked->state_del(Thread_ready);
  kernel_thread->schedule();
  EXPECT_FALSE(blocked->in_ready_list());
  ASSERT_EQ(fake_switch.calls.size(), 1u);
  EXPECT_EQ(fake_switch.calls[0].to, ready);
}

// Two contexts of one priority alternate every quantum; the tick's timeout
// run ends each timeslice.
TEST_F(Scheduler_test, equal_priorities_alternate_every_quantum)
{
  Test_context *a = make_ready(5);
  Test_context *b = make_ready(5);
  kernel_thread->schedule();
  std::vector<Context *> ran;
  for (int slice = 0; slice < 4; ++slice)
    {
      ran.push_back(current());
      fake_clock_us += Sched_context::Default_quantum;
      // The timeout run moves the expired owner behind its peer but does not switch; its true
      // result asks for the schedule() call that follows. After a's quantum the list reads b, a,
      // so b runs next.
      EXPECT_TRUE(Timeout_queue::timeout_queue.cpu(0).do_timeouts(fake_clock_us));
      current()->schedule();
    }
  EXPECT_EQ(ran, (std::vector<Context *>{ a, b, a, b }));
}

// How long a context ran on its timeslice and what must remain of it afterwards, both in
// microseconds; the full quantum is 10000.
struct Preemption_case
{
  Unsigned64 ran_us;
  Unsigned64 left_after;
};

class Scheduler_preempted : public Sched_fixture, public testing::WithParamInterface<Preemption_case>
{};

INSTANTIATE_TEST_SUITE_P(Cases, Scheduler_preempted, testing::Values(
  Preemption_case{ 7000, 3000 },                            // 3 ms of 10 left
  Preemption_case{ 9999, 1 },
  Preemption_case{ 10000, Sched_context::Default_quantum },   // ran out: refilled
  Preemption_case{ 12000, Sched_context::Default_quantum }));

// Programming the timeslice of b is what charges a for the time since its own was programmed. The
// expiry is an absolute time: after 7000 us the clock stands at 57000, and with b's untouched
// 10000 the timeout is due at 67000.
TEST_P(Scheduler_preempted, timeslice_keeps_what_is_left)
{
  Preemption_case const &c = GetParam();
  Test_context *a = make(5);
  Test_context *b = make(6);
  fake_clock_us = 50000;
  sched_program_timeslice(&rq(), a->sched());
  fake_clock_us += c.ran_us;
  sched_program_timeslice(&rq(), b->sched());
  EXPECT_EQ(a->sched()->left(), c.left_after) << c.ran_us;
  EXPECT_EQ(Timeslice_timeout::timeslice_timeout.cpu(0).expiry(),
            fake_clock_us + b->sched()->left());
}

// Calls the expiry handler directly. It refills the quantum, requeues the owner at the back and
// clears current_sched, so that the next scheduling decision starts without an owner; the true
// result reports that one is needed.
TEST_F(Scheduler_test, timeslice_end_moves_the_running_one_behind_its_peers)
{
  Test_context *a = make_ready(5);
  Test_context *b = make_ready(5);
  rq().current_sched = a->sched();
  a->sched()->set_left(0);
  EXPECT_TRUE(Timeslice_timeout::timeslice_timeout.cpu(0).expired());
  EXPECT_EQ(rq().heads[5], b->sched());
  EXPECT_EQ(a->sched()->left(), Sched_context::Default_quantum);
  EXPECT_EQ(rq().current_sched, nullptr);
}

TEST_F(Scheduler_test, set_sched_puts_the_new_one_at_the_back)
{
  Test_context *a = make_ready(5);
  Test_context *peer = make_ready(5);
  Sched_context other;
  other.set_prio(5);
  rq().current_sched = a->sched();
  // The old scheduling context leaves the ready list and the new one enters behind peer. It was
  // also the timeslice owner, so current_sched has to be cleared, or it would still name a context
  // that a no longer uses.
  a->set_sched(&other);
  EXPECT_EQ(rq().current_sched, nullptr);
  EXPECT_FALSE(a->own_sched()->queued());
  EXPECT_EQ(rq().heads[5], peer->sched());
  EXPECT_TRUE(other.queued());
}

// Word 2 is the type: a value from 0 up is itself the legacy priority, with the quantum in word 3,
// while -1 takes the quantum from word 4 and the priority from word 5. So 0x10020 yields 0x20, and
// 0xffff is clamped to 255. A zero quantum becomes 10000. What is left of the running timeslice,
// 1234 here, is not touched by new parameters.
TEST(Sched_context_set, parameters_are_decoded_and_clamped)
{
  struct Case { Smword type; Mword legacy_q, fp_q, fp_prio; unsigned prio; Unsigned64 quantum; };
  Case const cases[] = {
    { 7, 500, 0, 0, 7, 500 },
    { 300, 0, 0, 0, 255, 10000 },             // legacy priority clamped
    { -1, 0, 2000, 0x10020, 0x20, 2000 },     // only the low 16 bits are the priority
    { -1, 0, 0, 0xffff, 255, 10000 },
    { 0, 0, 0, 0, 0, 10000 },
  };
  for (Case const &c : cases)
    {
      Sched_context sc;
      sc.set_left(1234);
      Mword params[Sched_context::Param_words] = { 0, 0, Mword(c.type), c.legacy_q, c.fp_q, c.fp_prio };
      sc.set(params);
      EXPECT_EQ(sc.prio(), c.prio) << c.type;
      EXPECT_EQ(sc.quantum(), c.quantum) << c.type;
      EXPECT_EQ(sc.left(), 1234u);
    }
  Sched_context sc;
  // Type -2 is neither form and trips the assertion, so callers must reject it beforehand, as
  // Scheduler::sched_params does with Range.
  Mword bad[Sched_context::Param_words] = { 0, 0, Mword(-2), 0, 0, 0 };
  try
    {
      sc.set(bad);
      FAIL();
    }
  catch (Kernel_assertion const &e)
    {
      EXPECT_EQ(e.expr, "false && \"Missing check_param()?\"");
    }
}

// What an interrupt in the scheduler's window saw.
struct Window_irq
{
  Test_context *woken;
  Context *in_progress;
  size_t switches;
};
// Global because the interrupt hook captures nothing and can reach its data only this way.
Window_irq window_irq;

// An interrupt in the scheduler's window wakes a higher-priority context:
// it must not be switched to while the window is still marked open (the
// woken one would run with schedule_in_progress set for another context);
// the interrupted scheduler picks it right after the window.
TEST_F(Scheduler_test, wake_up_in_the_scheduler_window_is_left_to_the_scheduler)
{
  Test_context *held = make_ready(5);  // runs under a lock elsewhere: no switch
  window_irq = { make(9), nullptr, 0 };
  // The first switch, to held, is refused, so the scheduler opens its window and tries again. The
  // hook then programs success for the second attempt.
  fake_switch.result = Context::Not_switched;
  fake_irq_on_clear = [] {
    fake_switch.result = Context::Switched;
    window_irq.woken->activate();
    window_irq.in_progress = Sched_context::rq.cpu(0).schedule_in_progress;
    window_irq.switches = fake_switch.calls.size();
  };

  kernel_thread->schedule();

  EXPECT_EQ(window_irq.in_progress, kernel_thread);
  // The one switch on record is the refused attempt, so the wake-up inside the window added none.
  EXPECT_EQ(window_irq.switches, 1u);
  ASSERT_EQ(fake_switch.calls.size(), 2u);
  EXPECT_EQ(fake_switch.calls[0].to, held);
  EXPECT_EQ(fake_switch.calls[1].from, kernel_thread);
  EXPECT_EQ(fake_switch.calls[1].to, window_irq.woken);
  EXPECT_EQ(rq().schedule_in_progress, nullptr);
}

TEST_F(Scheduler_test, remote_state_change_later_request_wins)
{
  // The context lives on CPU 1 while the requests come from CPU 0, so they are merged until CPU 1
  // applies them. The arguments are the bits to set, then the bits to clear: the second request
  // cancels the first for Thread_cancel, and the third adds Thread_ready.
  Test_context *c = make(5, 1);
  set_cpu_online(1, true);
  c->set_remote_state(Thread_cancel, 0);
  c->set_remote_state(0, Thread_cancel);
  c->set_remote_state(Thread_ready, 0);
  EXPECT_EQ(fake_switch.ipis[1], 1u);    // one interrupt for the queued context
  c->set_cpu(1);
  run(c);
  // Sets the flag locally so that the pending clear has a visible effect.
  c->state_add(Thread_cancel);
  c->apply_remote_state();
  EXPECT_EQ(c->state(), Mword(Thread_ready));
}

// The wake-up of a queued sender whose receive phase follows clears every
// IPC flag and sets the receive wait again in one request: the receive
// wait must survive, as with a local state_change.
TEST_F(Scheduler_test, remote_state_change_sets_a_flag_one_request_clears_and_sets)
{
  Test_context *c = make(5, 1);
  set_cpu_online(1, true);
  c->state_add(Thread_send_wait);
  c->set_remote_state(Thread_ready | Thread_rcv_wait, Thread_send_wait | Thread_rcv_wait);
  c->set_cpu(1);
  run(c);
  // The clear mask has to be applied before the set mask: the other order would drop
  // Thread_rcv_wait, which is in both.
  c->apply_remote_state();
  EXPECT_EQ(c->state(), Mword(Thread_ready | Thread_rcv_wait));
}

// A context without a home CPU counts as homed on an offline one: it is not local to the running
// CPU, yet on_home_or_offline() holds.
TEST_F(Scheduler_test, unbound_context_is_not_local)
{
  Test_context *c = make(5, Cpu_invalid);
  EXPECT_EQ(c->home_cpu(), Cpu_invalid);
  EXPECT_FALSE(c->check_for_current_cpu());
  EXPECT_TRUE(c->on_home_or_offline());
}

}
