// New scheduling parameters on the home CPU: a queued context moves to the
// list of its new priority, and the answer says whether the running one
// must give way.

#include "sched_fixture.h"

namespace {

using Sched_params_test = Sched_fixture;

// A legacy-form record: priority prio, quantum us.
struct Params
{
  Mword w[Sched_context::Param_words];
  // Word 2 carries the priority and word 3 the quantum; a quantum of 0 selects Default_quantum.
  Params(Mword prio, Mword us) : w{ 0, 1, prio, us, 0, 0 } {}
};

TEST_F(Sched_params_test, RaisedAboveTheRunningOneItMustRunAndIsQueuedAtItsNewPriority)
{
  Test_context *running = make_ready(10);
  run(running);
  rq().current_sched = running->sched();
  Test_context *low = make_ready(5);

  // The context is already queued at 5, so the change has to take it out of that list and into the
  // one of 20; 20 exceeds the running 10, hence true.
  EXPECT_TRUE(low->set_sched_params(Params(20, 3000).w));
  EXPECT_EQ(low->sched()->prio(), 20u);
  EXPECT_EQ(low->sched()->quantum(), 3000u);
  EXPECT_EQ(rq().next_to_run(), low->sched());
  EXPECT_EQ(rq().prio_highest, 20u);

  // The answer alone switches nothing; the switch comes only with this call.
  running->schedule();
  ASSERT_EQ(fake_switch.calls.size(), 1u);
  EXPECT_EQ(fake_switch.calls[0].to, low);
}

TEST_F(Sched_params_test, BelowTheRunningOneOrEqualItWaits)
{
  Test_context *running = make_ready(10);
  run(running);
  rq().current_sched = running->sched();
  Test_context *other = make_ready(20);

  // Equal priority is not enough here, unlike on a wake-up, where an equal one preempts.
  EXPECT_FALSE(other->set_sched_params(Params(10, 0).w));
  EXPECT_EQ(other->sched()->quantum(), Mword(Sched_context::Default_quantum));
  EXPECT_FALSE(other->set_sched_params(Params(3, 0).w));
  EXPECT_EQ(rq().next_to_run(), running->sched());
  EXPECT_EQ(rq().prio_highest, 10u);
}

TEST_F(Sched_params_test, TheRunningOneLoweredBelowAReadyOneGivesWay)
{
  Test_context *running = make_ready(10);
  run(running);
  rq().current_sched = running->sched();
  Test_context *ready = make_ready(8);

  // A priority of 300 is clamped to 255, and raising the running context gives no reason to
  // switch.
  EXPECT_FALSE(running->set_sched_params(Params(300, 0).w));
  EXPECT_EQ(running->sched()->prio(), 255u);
  // Now 2 is below the waiting 8, so the running context itself must give way.
  EXPECT_TRUE(running->set_sched_params(Params(2, 0).w));
  EXPECT_EQ(rq().next_to_run(), ready->sched());
}

TEST_F(Sched_params_test, ABlockedContextGetsItsParametersWithoutBeingQueued)
{
  // make() leaves Thread_ready unset, so only the parameters may change.
  Test_context *blocked = make(5);
  EXPECT_FALSE(blocked->set_sched_params(Params(30, 0).w));
  EXPECT_FALSE(blocked->sched()->queued());
  EXPECT_EQ(blocked->sched()->prio(), 30u);
}

}
