// The checks of the program's signal requests and the rules of the
// pending sets, without the loader's messages around them.

#include <gtest/gtest.h>

#include <vector>

#include "signal_state.h"

namespace {

using Rilo::Sig_action;
using Rilo::Sigset;
using Rilo::sig_bit;

// Runs tables of requests against the sigaction, sigprocmask, sigaltstack and itimer checks, then
// fills and empties the pending set. A request answers 0 or -22, and the tests look at the state
// left behind as well as at the answer. Rows that touch state begin with a fresh object or mask,
// so no row depends on the one before it. The pending tests build entries with entry(), put them
// in with add() and read the order back through drain(), which repeats take() until nothing open
// is left.
constexpr std::uint32_t Q = Rilo::Query;

TEST(SignalState, SigactionRows)
{
  struct Row
  {
    int signo;
    std::uint32_t flags;
    long want;
  };
  // Signals 1 to 64 are accepted except 9 and 19, and 9 is refused even for a query.
  Row const rows[] = {
    {0, 0, -22}, {9, 0, -22}, {19, 0, -22}, {65, 0, -22}, {66, 0, -22}, {-1, 0, -22},
    {9, Q, -22}, {1, 0, 0}, {64, 0, 0}, {11, 0x4, 0},
    // SA_NOCLDSTOP, SA_NOCLDWAIT, SA_SIGINFO, SA_ONSTACK, SA_RESTART, SA_NODEFER, SA_RESETHAND
    {10, 0xd8000007, 0},
    // SA_RESTORER, which the C library always adds, and every other refused bit
    {10, 0x04000000, -22}, {10, 0x8, -22}, {10, 0x20000000, -22}, {10, 0x00800000, -22},
  };
  for (auto const &row : rows) {
    Rilo::Dispositions d;
    // The 7s show whether old was written: an accepted request overwrites them with the fresh
    // action's zero handler, a refused one must leave them.
    Sig_action old{7, 7, 7, 7, 7};
    Sig_action const act{0x10400, row.flags, 3, 0x5, 0x6};
    EXPECT_EQ(row.want, d.sigaction(row.signo, act, &old)) << row.signo << " " << row.flags;
    if (row.want == 0) {
      EXPECT_EQ(0u, old.handler);
      EXPECT_EQ(0x10400u, d.action(row.signo).handler);
    } else {
      EXPECT_EQ(7u, old.handler) << "a refused request reports nothing";
    }
  }
}

TEST(SignalState, SigactionQueryAndResetHandKept)
{
  Rilo::Dispositions d;
  Sig_action old;
  Sig_action const act{0x10400, 0x80000004, 3, 0x1000, 0x2};
  ASSERT_EQ(0, d.sigaction(12, act, &old));
  // The handler 1 and zero flags passed with the query would show up in the later checks if the
  // query stored them.
  ASSERT_EQ(0, d.sigaction(12, Sig_action{1, Q, 0, 0, 0}, &old));
  EXPECT_EQ(0x10400u, old.handler);
  EXPECT_EQ(0x80000004u, old.flags) << "a saved action must restore SA_RESETHAND";
  EXPECT_EQ(3u, old.third);
  // Signal n is bit n - 1 across the two mask words: 0x1000 in the low word is bit 12, signal 13,
  // and 0x2 in the high word is bit 33, signal 34.
  EXPECT_EQ(sig_bit(13) | sig_bit(34), old.mask());
  EXPECT_EQ(0x10400u, d.action(12).handler) << "a query changes nothing";
  d.reset(12);
  EXPECT_EQ(0u, d.action(12).handler);
  EXPECT_EQ(0u, d.action(12).flags);
}

TEST(SignalState, SigprocmaskRows)
{
  Sigset const start = sig_bit(2) | sig_bit(40);
  Sigset const all = ~Sigset(0);
  struct Row
  {
    std::uint32_t how;
    Sigset set;
    long want;
    Sigset after;
  };
  // From a mask of 2 and 40, how 0 adds, 1 removes and 2 replaces. Signals 9 and 19 are dropped
  // from the new mask without an error: replacing with 9, 19 and 1 leaves just 1. A query ignores
  // the set, and an unknown how fails without touching the mask.
  Row const rows[] = {
    {0, all, 0, all & ~Rilo::Unblockable},
    {0, sig_bit(64), 0, start | sig_bit(64)},
    {1, sig_bit(2), 0, sig_bit(40)},
    {1, all, 0, 0},
    {2, sig_bit(9) | sig_bit(19) | sig_bit(1), 0, sig_bit(1)},
    {Q, all, 0, start},
    {3, all, -22, start},
    {0x7fffffff, 0, -22, start},
  };
  for (auto const &row : rows) {
    Sigset mask = start, old = 0;
    EXPECT_EQ(row.want, Rilo::sigprocmask(&mask, row.how, row.set, &old)) << row.how;
    EXPECT_EQ(row.after, mask) << row.how;
    if (row.want == 0) {
      EXPECT_EQ(start, old);
    }
  }
}

TEST(SignalState, SigaltstackRows)
{
  struct Row
  {
    Rilo::Alt_stack request;
    long want;
    std::uint32_t sp, flags, size; // afterwards
  };
  // 2048 bytes is the smallest size accepted. A fresh Alt_stack is disabled, with flags 2 and the
  // rest 0, so refused rows expect exactly that. Disabling does not keep the address passed in:
  // 0x9000 comes back as 0.
  Row const rows[] = {
    {{0x9000, 0, 2048}, 0, 0x9000, 0, 2048},
    {{0x9000, 0, 2047}, -22, 0, 2, 0},
    {{0x9000, 0, 0}, -22, 0, 2, 0},
    {{0x9000, 1, 8192}, -22, 0, 2, 0},
    {{0x9000, 4, 8192}, -22, 0, 2, 0},
    {{0x9000, 2, 0}, 0, 0, 2, 0},
    {{0x9000, Q, 0}, 0, 0, 2, 0},
  };
  for (auto const &row : rows) {
    Rilo::Alt_stack cur, old{1, 1, 1};
    EXPECT_EQ(row.want, Rilo::sigaltstack(&cur, row.request, &old));
    EXPECT_EQ(row.sp, cur.sp);
    EXPECT_EQ(row.flags, cur.flags);
    EXPECT_EQ(row.size, cur.size);
    if (row.want == 0) {
      EXPECT_EQ(2u, old.flags);
    }
  }
  Rilo::Alt_stack cur, old;
  ASSERT_EQ(0, Rilo::sigaltstack(&cur, {0x9000, 0, 4096}, &old));
  ASSERT_EQ(0, Rilo::sigaltstack(&cur, {0xa000, 0, 8192}, &old)) << "an enabled stack is replaced";
  EXPECT_EQ(0x9000u, old.sp);
  EXPECT_EQ(0xa000u, cur.sp);
  ASSERT_EQ(0, Rilo::sigaltstack(&cur, {0, 2, 0}, &old));
  EXPECT_EQ(2u, cur.flags);
  // Disabling still reports the stack that was enabled until then.
  EXPECT_EQ(0xa000u, old.sp);
}

TEST(SignalState, ItimerRows)
{
  struct Row
  {
    std::uint32_t which;
    std::uint32_t value[4];
    long want;
  };
  // Timer 0 alone is accepted; 1 and 2 fail even with valid values. Words 1 and 3 are microseconds
  // and stop at 999999; words 0 and 2 are seconds and are refused once the top bit is set.
  Row const rows[] = {
    {0, {0, 0, 0, 500000}, 0},
    {0, {1, 999999, 2, 999999}, 0},
    {0, {0, 0, 0, 0}, 0},
    {1, {0, 0, 0, 500000}, -22},
    {2, {0, 0, 0, 0}, -22},
    {0, {0, 1000000, 0, 0}, -22},
    {0, {0, 0, 0, 1000000}, -22},
    {0, {0xffffffff, 0, 0, 0}, -22},
    {0, {0, 0, 0x80000000, 0}, -22},
    {0, {0, 0xffffffff, 0, 0}, -22},
    {0, {0, 0, 0, 0xfffffffe}, -22},
  };
  for (auto const &row : rows)
    EXPECT_EQ(row.want, Rilo::check_itimer(row.which, row.value))
        << row.which << " " << row.value[0] << " " << row.value[1] << " " << row.value[2]
        << " " << row.value[3];
}

// The tag tells apart two arrivals of the same signal, which their number alone cannot.
Rilo::Pending_entry entry(int signo, std::uint32_t tag = 0)
{
  Rilo::Pending_entry e{};
  e.info[0] = std::uint32_t(signo);
  e.info[3] = tag;
  return e;
}

// Returns the signals in the order take() picked them; those blocked by mask stay in p.
std::vector<int> drain(Rilo::Pending_signals &p, Sigset mask, bool faults_first,
                       std::vector<std::uint32_t> *tags = nullptr)
{
  std::vector<int> got;
  Rilo::Pending_entry e;
  while (p.take(mask, faults_first, &e)) {
    got.push_back(e.signo());
    if (tags)
      tags->push_back(e.info[3]);
  }
  return got;
}

TEST(PendingSignals, BelowThirtyTwoOnceQueuedCounted)
{
  Rilo::Pending_signals p;
  EXPECT_TRUE(p.add(entry(14, 1)));
  // A second 14 is refused while the first is pending, and its tag 2 must not replace tag 1.
  EXPECT_FALSE(p.add(entry(14, 2)));
  EXPECT_TRUE(p.add(entry(40, 3)));
  EXPECT_TRUE(p.add(entry(40, 4)));
  EXPECT_FALSE(p.add(entry(0)));
  EXPECT_FALSE(p.add(entry(65)));
  EXPECT_EQ(sig_bit(14) | sig_bit(40), p.set());
  // The two 40s count as queued; the pending 14 does not.
  EXPECT_EQ(2u, p.queued());
  std::vector<std::uint32_t> tags;
  EXPECT_EQ((std::vector<int>{14, 40, 40}), drain(p, 0, false, &tags));
  EXPECT_EQ((std::vector<std::uint32_t>{1, 3, 4}), tags) << "first arrival kept, then in order";
  EXPECT_EQ(0u, p.set());
  EXPECT_EQ(0u, p.queued());
}

TEST(PendingSignals, AtMostThirtyTwoQueued)
{
  Rilo::Pending_signals p;
  // Spreading the 32 entries over signals 33, 34 and 35 shows that the limit covers the whole
  // queue, not each signal.
  for (unsigned i = 0; i < 32; ++i)
    ASSERT_TRUE(p.add(entry(33 + int(i % 3))));
  EXPECT_FALSE(p.add(entry(64))) << "the 33rd queued signal is dropped";
  EXPECT_TRUE(p.add(entry(2))) << "signals below 32 do not count";
  Rilo::Pending_entry e;
  // With 2 blocked, take() must skip it and pick a 33. That frees one place, so the 64 refused
  // before now fits and the count is back at 32.
  ASSERT_TRUE(p.take(sig_bit(2), false, &e));
  EXPECT_EQ(33, e.signo());
  EXPECT_TRUE(p.add(entry(64)));
  EXPECT_EQ(32u, p.queued());
}

TEST(PendingSignals, PickOrder)
{
  struct Row
  {
    bool faults_first;
    Sigset mask;
    std::vector<int> want;
  };
  // With faults_first, 4, 5, 7, 8 and 11 come before the rest, each group in ascending order;
  // without it the order is ascending throughout.
  Row const rows[] = {
    {true, 0, {4, 5, 7, 8, 11, 1, 2, 14, 33}},
    {false, 0, {1, 2, 4, 5, 7, 8, 11, 14, 33}},
    {true, sig_bit(4) | sig_bit(11) | sig_bit(1), {5, 7, 8, 2, 14, 33}},
    {true, ~Sigset(0), {}},
  };
  for (auto const &row : rows) {
    Rilo::Pending_signals p;
    // Added in descending order, so that arrival order cannot produce the expected result by
    // chance.
    for (int n : {33, 14, 11, 8, 7, 5, 4, 2, 1})
      ASSERT_TRUE(p.add(entry(n)));
    EXPECT_EQ(row.want, drain(p, row.mask, row.faults_first));
    EXPECT_EQ(0u, p.set() & ~row.mask) << "only masked signals stay";
  }
}

}
