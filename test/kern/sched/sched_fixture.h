#pragma once
// Contexts in real 4-KB blocks, a settable "running context", a fake clock
// and a recording context switch, so the scheduling code runs on the host.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "kern/context.h"
#include "kern/cpu_lock.h"
#include "kern/ready_queue.h"
#include "kern/timeslice.h"

extern Context *host_current_context;

// A thread stand-in: counts the migration slots.
class Test_context final : public Context
{
public:
  void finish_migration() override { ++finished_migrations; }
  bool initiate_migration() override { return false; }

  int finished_migrations = 0;

  static void *operator new(size_t size) { return std::aligned_alloc(Context::Size, Context::Size); }
  static void operator delete(void *p) { std::free(p); }
};

struct Switch_record
{
  Context *from, *to;
  Context::Switch_mode mode;
};

// What the fake switch does: it records, makes the target the running
// context (as a real switch would until the caller is resumed) and returns
// the programmed result.
struct Fake_switch
{
  std::vector<Switch_record> calls;
  Context::Switch_result result = Context::Switched;
  unsigned ipis[Cpu_max] = {};
  // Runs as the switched-to context, once, then is cleared.
  std::function<void(Context *)> on_switch;
};

extern Fake_switch fake_switch;
extern Unsigned64 fake_clock_us;

// Constructs contexts, the kernel thread of CPU 0 at priority 0, and
// resets the per-CPU queues between tests.
class Sched_fixture : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  // A context homed on cpu with priority prio, not ready.
  Test_context *make(unsigned prio, Cpu_number cpu = 0);
  // A context made ready and queued at the back of its priority.
  Test_context *make_ready(unsigned prio, Cpu_number cpu = 0);
  void run(Context *c) { host_current_context = c; }

  Ready_queue &rq(Cpu_number cpu = 0) { return Sched_context::rq.cpu(cpu); }

  Test_context *kernel_thread = nullptr;
  std::vector<std::unique_ptr<Test_context>> contexts;
};
