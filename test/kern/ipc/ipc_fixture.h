#pragma once
// Kernel threads as simulated threads: each thread of a test runs its body
// on a fibre of its own, the context switch swaps fibres, and the test body
// itself is the kernel thread at priority 0, which runs whenever every
// other thread blocks. A fake clock drives the timeouts.

#include <gtest/gtest.h>

#include <ucontext.h>

#include <functional>
#include <memory>
#include <vector>

#include "kern/ready_queue.h"
#include "kern/task.h"
#include "kern/thread.h"

extern Unsigned64 fake_clock_us;
// The switches of the IPC path's direct road since the test began.
extern unsigned direct_switches;
// The engine's hand-overs by the plain switch.
extern unsigned plain_switches;
// The partners that the direct road sent to user mode at once, and the
// threads that went there at once themselves from a fault, in order.
extern std::vector<Context const *> direct_exits;
// What each of them found in its UTCB there, in the same order: its first
// four words and its three buffer registers.
struct Exit_utcb
{
  Mword mr[4];
  Mword br[3];
};
extern std::vector<Exit_utcb> direct_exit_utcbs;

// What a thread's IPC left in its registers and UTCB.
struct Ipc_result
{
  Mword tag = ~Mword(0);
  Mword label = ~Mword(0);
  Mword error = ~Mword(0);
  bool done = false;
};

class Ipc_fixture : public ::testing::Test
{
protected:
  enum : Address
  {
    Area_user = 0x00300000,
    Area_size = 0x4000,     // 32 UTCBs per task
  };

  Ipc_fixture();
  ~Ipc_fixture() override;
  void SetUp() override;
  void TearDown() override;

  // The page-info table that capability tables record their pages in,
  // made once for every test of the binary that maps capabilities.
  static void init_page_info();
  // The gates' slab, the helping that the existence lock's wait for its
  // holders needs, and the page-info table, made once for every test of
  // the binary that uses gates.
  static void init_gates();

  // A thread of task (0 or 1) at priority prio, ready and queued behind
  // its peers; body (none: an empty one) runs on its fibre once it is
  // switched to, and the thread never runs again after it.
  Thread *spawn(unsigned prio, std::function<void(Thread *)> body, unsigned task = 0);

  // The kernel thread gives up the CPU until every thread blocks again.
  void run();
  // Advances the fake clock by us, expires the timeouts due and runs.
  void advance(Unsigned64 us);

  // The IPC of the running thread t, with its entry frame; the result is
  // recorded in out.
  static void ipc(Thread *t, Mword tag, Mword label, Thread *partner, bool have_receive,
                  Sender *rcv_partner, Mword timeouts, Unsigned8 rights, Ipc_result *out);
  static void call(Thread *t, Thread *to, Mword tag, Mword timeouts, Ipc_result *out)
  { ipc(t, tag, 0, to, true, to, timeouts, 3, out); }
  static void send(Thread *t, Thread *to, Mword tag, Mword timeouts, Ipc_result *out)
  { ipc(t, tag, 0, to, false, nullptr, timeouts, 3, out); }
  static void wait(Thread *t, Mword timeouts, Ipc_result *out)
  { ipc(t, 0, 0, nullptr, true, nullptr, timeouts, 3, out); }
  // Replies to the caller named by the reply capability, then waits.
  static void reply_and_wait(Thread *t, Mword tag, Mword timeouts, Ipc_result *out);

  static Mword *mr(Thread *t) { return t->utcb_words(); }
  static Mword ipc_bits(Thread *t) { return t->state() & 0x1fc; }

  Ready_queue &rq() { return Sched_context::rq.cpu(0); }

  Thread *kernel_thread = nullptr;
  Task *tasks[2] = {};
  // The tasks' memory: they hold areas of the fixture's, so they are never deleted.
  alignas(Task) unsigned char _task_mem[2][sizeof(Task)];

private:
  struct Block;
  Thread *make_thread(unsigned prio, unsigned task);
  std::vector<std::unique_ptr<Block>> _blocks;
  alignas(8) char _area[2][Area_size];
  std::unique_ptr<Ku_mem> _ku[2];
  unsigned _utcbs[2] = {};
};
