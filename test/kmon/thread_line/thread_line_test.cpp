// A thread's line in the thread lists, from snapshots of made-up threads:
// the columns, the wait and timeout columns of every kind of wait, and the
// state names with their cut.

#include "kmon/thread_line.h"

#include <gtest/gtest.h>

#include <string>

#include "kern/thread_state.h"
#include "lib/libc_k/snprintf.h"

namespace {

// Checks the text that thread_line() appends for a thread snapshot by comparing it, byte for byte,
// with fixed strings. A base snapshot with known ids is changed field by field, then rendered
// through a string buffer into a std::string. Most tests then cut out one column by its fixed
// offset, so a shift of an earlier column also breaks the later checks. No running thread is
// involved, because the snapshot carries everything the printer needs.
Kmon_thread_info thread(Mword state)
{
  Kmon_thread_info t = {};
  t.id = 0x1c;
  t.name = "varda0";
  t.prio = 0xff;
  t.task_id = 0x1a;
  t.state = state;
  return t;
}

std::string line(Kmon_thread_info const &t, unsigned width = 80, bool full = false)
{
  char buf[256];
  Strbuf b = { buf, sizeof(buf) };
  // Terminates the buffer first, so that the conversion to std::string is defined even if nothing
  // is appended.
  buf[0] = '\0';
  thread_line(&b, t, width, full);
  return buf;
}

// Offsets of the wait and state columns. The wait column takes 41 to 46 and the timeout column 47
// to 52; after a blank the state names start at 54. Both must follow any change to the line's
// layout.
enum : unsigned { Wait_at = 41, State_at = 54 };

// The columns from the wait column on.
std::string tail(Kmon_thread_info const &t) { return line(t).substr(Wait_at); }

TEST(Thread_line, TheColumnsOfAReadyThreadThatWaitsToReceive)
{
  EXPECT_EQ(line(thread(Thread_ready | Thread_rcv_wait)),
            "   1c   0     varda0           ff     1a     -        ready,rcv_wait\033[K\n");
}

TEST(Thread_line, CpusNameAndTaskWhenTheyDiffer)
{
  // A differing current CPU is added after the home CPU, as in 1:3, while equal ones print once. A
  // null name and a task id of -1 become dashes. The name column keeps 15 characters and a blank,
  // so a longer name cannot touch the priority.
  Kmon_thread_info t = thread(Thread_ready);
  t.home_cpu = 1;
  t.cpu = 3;
  t.name = nullptr;
  t.task_id = -1;
  EXPECT_EQ(line(t), "   1c   1:3   -----            ff  -----              ready\033[K\n");
  t.name = "a-name-of-sixteen";
  EXPECT_EQ(line(t).substr(14, 16), "a-name-of-sixte ");
}

TEST(Thread_line, TheWaitColumnNamesWhatTheThreadWaitsFor)
{
  struct Case
  {
    char const *what;
    Mword state;
    Kmon_thread_info::Wait wait;
    char const *column;
  } const cases[] = {
    { "open receive", Thread_rcv_wait, Kmon_thread_info::Open, "    - " },
    { "a thread", Thread_rcv_wait, Kmon_thread_info::Thread, "   2b " },
    { "an IRQ sender", Thread_rcv_wait, Kmon_thread_info::Irq, "   2b*" },
    { "something else", Thread_rcv_wait, Kmon_thread_info::Other, "   2b?" },
    { "a semaphore", Thread_rcv_wait, Kmon_thread_info::Semaphore, "   2b+" },
    { "a semaphore not found", Thread_rcv_wait, Kmon_thread_info::No_semaphore, "  Sem " },
    { "receive in progress", Thread_rcv_wait | Thread_rcv_in_progress, Kmon_thread_info::Thread, "      " },
    { "sending", Thread_send_wait, Kmon_thread_info::Open, "   3c " },
    { "nothing", Thread_ready, Kmon_thread_info::Thread, "      " },
  };
  for (Case const &c : cases)
    {
      Kmon_thread_info t = thread(c.state);
      t.wait = c.wait;
      // The two ids differ so that the column shows which one was used: a sender prints 3c, a
      // receiver 2b.
      t.wait_id = 0x2b;
      t.send_id = 0x3c;
      EXPECT_EQ(tail(t).substr(0, 6), c.column) << c.what;
    }

  Kmon_thread_info t = thread(Thread_rcv_wait);
  t.wait = Kmon_thread_info::Unregistered;
  // An unregistered partner has no id to show, so its pointer is printed in red and may be wider
  // than the six columns.
  t.wait_ptr = reinterpret_cast<void const *>(0x1234);
  char red[32];
  snprintf(red, sizeof(red), "\033[31;1m%p\033[m ", t.wait_ptr);
  EXPECT_EQ(tail(t).substr(0, std::string(red).size()), red);
}

TEST(Thread_line, TheTimeoutColumnOfAWaitingThread)
{
  struct Case
  {
    Signed64 us;
    char const *column;
  } const cases[] = {
    { -1, " over " },
    { 100000001, " >99s " },
    { 99000000, "  99s " },
    { 1500000, " 1.5s " },
    { 20000, " 20m  " },
    { 999, " 999u " },
  };
  for (Case const &c : cases)
    {
      Kmon_thread_info t = thread(Thread_rcv_wait);
      t.timeout_queued = true;
      t.timeout_us = c.us;
      EXPECT_EQ(tail(t).substr(6, 6), c.column) << c.us;
      t.state = Thread_ready;
      EXPECT_EQ(tail(t).substr(6, 6), "      ") << "not waiting: no timeout";
    }
}

TEST(Thread_line, StateNamesArePendingChangesAndCut)
{
  Kmon_thread_info t = thread(Thread_ready | Thread_fpu_owner | 0x800);
  t.add_state = Thread_cancel;
  t.del_state = Thread_ready;
  // The names take 17 columns and the pending part 26, so the line needs 54 + 43 = 97 of the 100.
  EXPECT_EQ(line(t, 100).substr(State_at), "ready,<0x800>,fpu [add: cancel; del: ready]\033[K\n");

  // No room for the pending part: it is left out; then the names are cut.
  EXPECT_EQ(line(t, 75).substr(State_at), "ready,<0x800>,fpu\033[K\n");
  // Width 63 leaves 63 - 54 = 9 columns, just enough for "ready,...".
  EXPECT_EQ(line(t, 63).substr(State_at), "ready,...\033[K\n");

  t.state = ~Mword(0);
  std::string const full = line(t, 80, true);
  EXPECT_EQ(full.back(), '\n');
  // With full set, the width of 80 no longer limits the names: they run to 72 characters, and the
  // newline follows without the erase sequence.
  EXPECT_EQ(full.size(), State_at + 72u + 1u);
  EXPECT_EQ(full.substr(State_at + 72 - 4, 4), ",...");
}

}
