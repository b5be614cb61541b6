// The signal interface's requests as words: what each answers, which
// threads it finds, when it interrupts one, and the timer it sets in the
// loop's queue.

#include <gtest/gtest.h>

#include <vector>

#include "fake_kernel.h"
#include "server.h"
#include "signal_objects.h"
#include "signal_requests.h"

namespace {

// Second words of an item are selectors, page-aligned like First and Second, with other bits
// below.
enum : std::uint32_t
{
  Local = 0x3e,       // an item naming a selector of this task
  Mapped = 0x38,      // a capability mapped in from elsewhere
  First = 0x21000,
  Second = 0x22000,
};

// The two threads a request can name, and a record of what it did to them. The clock is set by
// hand, so expiry times are exact.
struct Ops : Rilo::Signal_request_ops
{
  Rilo::Thread_signals threads[2];
  // Filled in step with cancelled: entry n of both belongs to the same interrupt.
  std::vector<Rilo::Thread_signals *> interrupted;
  std::vector<bool> cancelled;
  unsigned timer_changes = 0;
  std::uint64_t clock = 1'000'000;

  // Compares whole values, so the request has to strip the low bits of the item before it asks.
  Rilo::Thread_signals *thread(std::uint32_t s) override
  {
    return s == First ? &threads[0] : s == Second ? &threads[1] : nullptr;
  }
  void interrupt(Rilo::Thread_signals &t, bool cancel_call) override
  {
    interrupted.push_back(&t);
    cancelled.push_back(cancel_call);
  }
  // The first thread in order that does not block the signal, or null when both do.
  Rilo::Thread_signals *taker(int signo) override
  {
    for (auto &t : threads)
      if (!(t.mask() & Rilo::sig_bit(signo)))
        return &t;
    return nullptr;
  }
  std::uint64_t now_us() override { return clock; }
  void timer_changed() override { ++timer_changes; }
};

class Requests : public ::testing::Test
{
protected:
  // The words, then the items (two words each).
  long ask(std::vector<std::uint32_t> words, std::vector<std::uint32_t> items = {})
  {
    std::vector<std::uint32_t> mr = words;
    mr.insert(mr.end(), items.begin(), items.end());
    // Filled up with zeros, so reading a register past the request is defined.
    mr.resize(64);
    // Words that the answer does not write stay 0xdead.
    reply.assign(Rilo::Signal_reply_max, 0xdead);
    return Rilo::signal_request(ops, Rilo::Signal_state{ p, timer }, mr.data(),
                                unsigned(words.size()), unsigned(items.size() / 2), reply.data(),
                                &reply_words);
  }
  // The low bits 0x30 are set as in a real item and must not spoil the lookup.
  std::vector<std::uint32_t> first() const { return { Local, First | 0x30 }; }
  std::vector<std::uint32_t> second() const { return { Local, Second | 0x30 }; }

  Ops ops;
  Rilo::Process_signals p;
  Rilo::Interval_timer_state timer;
  std::vector<std::uint32_t> reply;
  unsigned reply_words = 0;
};

}

TEST_F(Requests, malformed_requests_and_threads)
{
  // Covers the size of a request and then what it names. 62 words and one item make 64 registers,
  // one too many. A thread in the wrong form answers -22, a well-formed one that is unknown -3.
  struct Case
  {
    char const *what;
    std::vector<std::uint32_t> words, items;
    long answer;
  } const cases[] = {
    { "no words", {}, {}, -1001 },
    { "words and items past 63", std::vector<std::uint32_t>(62, 4), { Local, First }, -1001 },
    { "unknown op", { 9 }, {}, -38 },
    { "thread setup is not served here", { 0, 0x1000 }, {}, -38 },
    { "sigaction short", { 2, 11, 0, 0, 0, 0 }, {}, -1001 },
    { "sigprocmask without its thread", { 4, 0, 1, 0 }, {}, -1001 },
    { "a thread that is no local capability", { 4, 0, 1, 0 }, { Mapped, First }, -22 },
    { "a thread the table does not know", { 4, 0, 1, 0 }, { Local, 0x23000 }, -3 },
    { "sigpending of a stranger", { 5 }, { Local, 0x23000 }, -3 },
    { "sigaltstack short", { 3, 0, 0 }, { Local, First }, -1001 },
    { "setitimer short", { 6, 0, 0, 0, 0 }, {}, -1001 },
    { "getitimer of another timer", { 7, 1 }, {}, -22 },
    { "kill short", { 8 }, {}, -1001 },
    { "kill of signal 65", { 8, 65 }, {}, -22 },
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ask(c.words, c.items), c.answer);
    // A refused request leaves no reply words.
    EXPECT_EQ(reply_words, 0u);
  }
  EXPECT_TRUE(ops.interrupted.empty());
}

TEST_F(Requests, sigaction_rows_report_the_previous_action)
{
  // Signals run from 1 to 64, and 9 and 19 cannot be given a handler. The refused flag 0x04000000
  // shows that unknown flags are not just dropped.
  struct Row
  {
    std::uint32_t signo, flags;
    long answer;
  } const rows[] = {
    { 0, 0, -22 }, { 9, 0, -22 }, { 19, 0, -22 }, { 65, 0, -22 }, { 66, 0, -22 },
    { 11, 0x04000000, -22 }, { 11, 0x08000000 | 0x4 | 0x80000000, 0 }, { 64, 0x40000000, 0 },
  };
  for (Row const &r : rows)
    EXPECT_EQ(ask({ 2, r.signo, 0x10401, r.flags, 7, 0x400, 1 }), r.answer) << r.signo;
  // Flags of all ones ask for the action without setting one, so the values of the accepted row
  // for 11 come back.
  EXPECT_EQ(ask({ 2, 11, 0, 0xffffffff, 0, 0, 0 }), 0);
  EXPECT_EQ(reply_words, 5u);
  EXPECT_EQ(reply, (std::vector<std::uint32_t>{ 0x10401, 0x88000004, 7, 0x400, 1 }))
    << "whole, SA_RESETHAND kept";
  EXPECT_EQ(p.actions.action(11).handler, 0x10401u) << "a query changes nothing";
}

TEST_F(Requests, unblocking_a_pending_signal_interrupts_the_thread)
{
  // Word 1 says how: 0 adds the two mask words, 1 removes them, all ones asks, and 3 is refused.
  // The stored mask leaves out 9 and 19 though all bits were sent.
  EXPECT_EQ(ask({ 4, 0, 0xffffffff, 0xffffffff }, first()), 0);
  EXPECT_EQ(ops.threads[0].mask(), ~Rilo::Unblockable);
  EXPECT_EQ(ask({ 8, 14 }, first()), 0) << "pending, blocked";
  EXPECT_TRUE(ops.interrupted.empty());
  EXPECT_EQ(ask({ 5 }, first()), 0);
  EXPECT_EQ(reply_words, 2u);
  // Signal 14 is bit 13.
  EXPECT_EQ(reply[0], 1u << 13);
  EXPECT_EQ(ask({ 4, 0xffffffff, 0, 0 }, first()), 0) << "a query";
  EXPECT_EQ(reply[0], ~0u & ~(1u << 8) & ~(1u << 18)) << "never 9 or 19";
  EXPECT_TRUE(ops.interrupted.empty());
  // 14 is already pending and now open. Without the interrupt the thread would run on and not take
  // it until some later exception.
  EXPECT_EQ(ask({ 4, 1, 1u << 13, 0 }, first()), 0);
  EXPECT_EQ(ops.interrupted, std::vector<Rilo::Thread_signals *>{ &ops.threads[0] });
  EXPECT_EQ(ask({ 4, 3, 0, 0 }, first()), -22);
  // Sent to the program: the first thread that does not block it takes it.
  ops.threads[0].set_mask(Rilo::sig_bit(10));
  EXPECT_EQ(ask({ 8, 10 }), 0);
  // Thread 0 blocks 10, so the second one is interrupted, while the signal stays in the process's
  // set until a thread takes it.
  EXPECT_EQ(ops.interrupted.back(), &ops.threads[1]);
  EXPECT_EQ(p.pending.set(), Rilo::sig_bit(10));
  EXPECT_EQ(ask({ 8, 0 }, first()), 0) << "signal 0 only asks";
}

// A kill names its thread; one for another thread (word 2 bit 0) ends the
// call that thread waits in, one of a thread for itself or for the
// program never does.
TEST_F(Requests, a_kill_of_another_thread_cancels_its_call)
{
  EXPECT_EQ(ask({ 8, 10, 1 }, second()), 0);
  EXPECT_EQ(ops.interrupted, std::vector<Rilo::Thread_signals *>{ &ops.threads[1] });
  EXPECT_EQ(ops.cancelled, std::vector<bool>{ true });
  EXPECT_EQ(ops.threads[1].pending.set(), Rilo::sig_bit(10));
  EXPECT_EQ(ask({ 8, 12 }, first()), 0);
  EXPECT_EQ(ask({ 8, 14 }), 0);
  // Three interrupts, of which the first alone cancels: the other two kills did not set bit 0 of
  // word 2.
  EXPECT_EQ(ops.cancelled, (std::vector<bool>{ true, false, false }));

  // Blocked, it stays pending: nothing to interrupt for, nothing cancelled.
  ops.threads[1].set_mask(~Rilo::Unblockable);
  EXPECT_EQ(ask({ 8, 34, 1 }, second()), 0);
  EXPECT_EQ(ops.interrupted.size(), 3u);
  // 10 is still there from the first kill, as the fake's interrupt does not deliver anything.
  EXPECT_EQ(ops.threads[1].pending.set(), Rilo::sig_bit(10) | Rilo::sig_bit(34));

  EXPECT_EQ(ask({ 8, 10, 1 }, { 0x3e, 0x23000 }), -3) << "a thread the table does not know";
  EXPECT_EQ(ask({ 8, 10, 1 }, { 0x38, 0x22000 }), -22) << "not in local form";
  EXPECT_EQ(ops.interrupted.size(), 3u);
}

TEST_F(Requests, sigaltstack_and_the_timer)
{
  // Refused for its size, the next one for its flags; neither may change the stack, which the
  // request after them still reports as disabled.
  EXPECT_EQ(ask({ 3, 0x90000000, 0, 2047 }, first()), -22);
  EXPECT_EQ(ask({ 3, 0x90000000, 1, 8192 }, first()), -22);
  EXPECT_EQ(ask({ 3, 0x90000000, 0, 8192 }, first()), 0);
  EXPECT_EQ(reply_words, 3u);
  EXPECT_EQ(reply[1], 2u) << "disabled before";
  // Flags of all ones ask without setting, as with sigaction.
  EXPECT_EQ(ask({ 3, 0, 0xffffffff, 0 }, first()), 0);
  EXPECT_EQ(reply[0], 0x90000000u);
  EXPECT_EQ(reply[2], 8192u);

  // Microseconds must stay below a million, a whole second belongs in the word before. The next
  // request names a timer other than 0.
  EXPECT_EQ(ask({ 6, 0, 0, 0, 0, 1000000 }), -22);
  EXPECT_EQ(ask({ 6, 1, 0, 0, 0, 500000 }), -22);
  EXPECT_EQ(ops.timer_changes, 0u);
  // The interval comes first, one second, then the time to the first expiry: 1,000,000 + 500,000
  // on the clock.
  EXPECT_EQ(ask({ 6, 0, 1, 0, 0, 500000 }), 0);
  EXPECT_EQ(reply_words, 4u);
  EXPECT_EQ(timer.expiry(), 1'500'000u);
  EXPECT_EQ(ops.timer_changes, 1u);
  ops.clock += 200'000;
  EXPECT_EQ(ask({ 7, 0 }), 0);
  // 200,000 of the 500,000 have passed. The fifth word is past the four of this answer and stays
  // as it was.
  EXPECT_EQ(reply, (std::vector<std::uint32_t>{ 1, 0, 0, 300000, 0xdead }));
}

// Runs the requests through the manager and a real loop queue, with the fake kernel's clock and
// message registers.
class Manager_timer : public Fake_kernel_test
{};

// Setting the timer twice while it is queued links it once: the queue's
// only entry, which fires once.
TEST_F(Manager_timer, setitimer_twice_queues_the_timer_once)
{
  Rilo::Loop_hooks loop;
  Rilo::Signal_manager s;
  // Gives the manager the loop whose queue holds its timer, so it comes before the first request.
  s.set_server(&loop, 0x40000);
  k.clock = 1000;
  // Interval 0 makes a one-shot timer. The answer is the label of the reply tag.
  auto set = [&](std::uint32_t usec) {
    u->mr[0] = 6;
    u->mr[1] = 0;
    u->mr[2] = 0;
    u->mr[3] = 0;
    u->mr[4] = 0;
    u->mr[5] = usec;
    return q7_msgtag_label(s.dispatch(q7_msgtag(0x400A, 6, 0, 0), 0, u));
  };
  EXPECT_EQ(set(500000), 0);
  EXPECT_EQ(set(400000), 0);
  // 1,000 + 400,000: the second setting has replaced the expiry at 501,000.
  EXPECT_EQ(loop.timeouts().first_expiry(), 401000u);
  k.clock = 401000;
  loop.timeouts().fire_expired(k.clock);
  EXPECT_EQ(loop.timeouts().first_expiry(), 0u) << "one-shot, queued once";
  // The expiry sends signal 14 to the process, not to one thread.
  EXPECT_EQ(s.process().pending.set(), Rilo::sig_bit(14));
}
