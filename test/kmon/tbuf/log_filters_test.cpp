// What IPC and page-fault logging let through: thread, task, inverted,
// send-only and the address range in both orders.

#include <gtest/gtest.h>

#include "kmon/log_filters.h"

namespace {

// Self differs from Plain in having bit 11 set, which is what send-only logging rejects. The upper
// half of Debugger_tag is -23 as a signed 16-bit value, the protocol the debugger object's
// requests carry.
enum : Mword { Plain = 0x3003, Self = 0x803, Tag = 0x00000002, Debugger_tag = 0xffe90002 };

TEST(Ipc_log_filter, thread_task_send_only_and_the_debugger_protocol)
{
  // A zeroed filter restricts nothing: thread 0 and task 0 mean that none was chosen. Even so, the
  // debugger's own protocol is held back, as the second case shows.
  Kmon_ipc_log any{}, thread{}, not_thread{}, task{}, not_task{}, sends{};
  thread.thread = not_thread.thread = 0x3a;
  not_thread.thread_inverted = true;
  task.task = not_task.task = 5;
  not_task.task_inverted = true;
  sends.send_only = true;
  struct { char const *what; Kmon_ipc_log const &s; Mword thread, task, sel, tag; bool passes; } const cases[] = {
    { "no restriction", any, 0x10, 4, Plain, Tag, true },
    { "the debugger's protocol", any, 0x10, 4, Plain, Debugger_tag, false },
    { "the thread", thread, 0x3a, 4, Plain, Tag, true },
    { "another thread", thread, 0x3b, 4, Plain, Tag, false },
    { "inverted, the thread", not_thread, 0x3a, 4, Plain, Tag, false },
    { "inverted, another", not_thread, 0x3b, 4, Plain, Tag, true },
    { "the task", task, 0x10, 5, Plain, Tag, true },
    { "another task", task, 0x10, 6, Plain, Tag, false },
    { "inverted, the task", not_task, 0x10, 5, Plain, Tag, false },
    { "send-only, bit 11", sends, 0x10, 4, Self, Tag, false },
    { "send-only, plain", sends, 0x10, 4, Plain, Tag, true },
  };
  for (auto const &c : cases)
    EXPECT_EQ(ipc_log_passes(c.s, c.thread, c.task, c.sel, c.tag), c.passes) << c.what;
}

TEST(Pf_log_filter, ranges_in_both_orders_and_the_thread)
{
  Kmon_pf_log any{}, inside{}, outside{}, thread{};
  inside.pf_start = 0x1000;
  inside.pf_end = 0x1fff;
  // A start above the end turns the range inside out: 0x500 and 0x3000 pass and 0x1800 between the
  // bounds does not. In the normal order both bounds belong to the range, so 0x1000 and 0x1fff
  // pass while 0xfff and 0x2000 fail.
  outside.pf_start = 0x2000;
  outside.pf_end = 0x1000;
  thread.thread = 7;
  thread.thread_inverted = true;
  struct { Kmon_pf_log const &s; Mword thread; Address pfa; bool passes; } const cases[] = {
    { any, 1, 0x123, true },
    { inside, 1, 0x1fff, true }, { inside, 1, 0x1000, true }, { inside, 1, 0x2000, false },
    { inside, 1, 0xfff, false },
    { outside, 1, 0x500, true }, { outside, 1, 0x3000, true }, { outside, 1, 0x1800, false },
    { thread, 7, 0x1000, false }, { thread, 8, 0x1000, true },
  };
  for (auto const &c : cases)
    EXPECT_EQ(pf_log_passes(c.s, c.thread, c.pfa), c.passes) << std::hex << c.pfa;
}

TEST(Log_restrictions, clearing_keeps_the_switches)
{
  // The values are given by position, so a change in the order of the fields would change what is
  // set here. Clearing must drop the restrictions, including the inversion, and leave logging
  // itself and its results switched on.
  kmon_ipc_log = Kmon_ipc_log{ true, true, true, false, true, true, true, 5, 6 };
  tbuf_clear_ipc_restrictions();
  EXPECT_TRUE(kmon_ipc_log.enabled && kmon_ipc_log.with_results);
  EXPECT_FALSE(kmon_ipc_log.send_only || kmon_ipc_log.task || kmon_ipc_log.thread || kmon_ipc_log.thread_inverted);
  kmon_pf_log = Kmon_pf_log{ true, true, true, 3, 0x1000, 0x2000 };
  tbuf_clear_pf_restrictions();
  EXPECT_TRUE(kmon_pf_log.enabled);
  EXPECT_FALSE(kmon_pf_log.pf_start || kmon_pf_log.pf_end || kmon_pf_log.thread);
}

}
