#pragma once
// A scheduler for host tests of Switch_lock users: contexts are plain records,
// "current" is whichever a test names, and helping runs a hook the test gives
// (typically: let the owner finish and release).

#include <functional>
#include <vector>

#include "kern/switch_lock.h"

class alignas(4096) Context
{
public:
  int lock_count = 0;
};

class Fake_switch_lock_sched final : public Switch_lock_sched
{
public:
  struct Help
  {
    Switch_lock *lock;
    Context *owner;
    Context *helper;
    int helper_locks;  // locks the helper held while it had to wait
  };

  Context *running = nullptr;
  std::vector<Help> helps;
  int aborts = 0;
  std::function<void(Switch_lock *, Context *)> on_help;
  std::function<void(Context *)> on_begin_acquire;

  Context *current() override { return running; }

  void begin_acquire(Context *c) override
  {
    if (on_begin_acquire)
      {
        auto hook = std::move(on_begin_acquire);
        on_begin_acquire = nullptr;
        hook(c);
      }
  }

  bool holds_locks(Context *c) override { return c->lock_count > 0; }
  void abort_acquire(Context *) override { ++aborts; }
  void end_acquire(Context *c) override { ++c->lock_count; }
  void released(Context *c) override { --c->lock_count; }

  void help(Switch_lock *lock, Context *owner) override
  {
    helps.push_back({lock, owner, running, running->lock_count});
    if (!on_help)
      throw std::runtime_error("helping without a hook would wait forever");
    on_help(lock, owner);
  }

  // Runs f as context c, then switches back.
  template<typename F>
  void run_as(Context *c, F f)
  {
    Context *const before = running;
    running = c;
    f();
    running = before;
  }
};

// Installs a fake scheduler with locks enabled for the life of a test.
class Fake_switch_lock_env
{
public:
  Fake_switch_lock_sched sched;

  explicit Fake_switch_lock_env(Context *running, bool enabled = true)
  {
    sched.running = running;
    Switch_lock::set_sched(&sched);
    switch_locks_enabled = enabled;
  }

  ~Fake_switch_lock_env()
  {
    switch_locks_enabled = 0;
    Switch_lock::set_sched(nullptr);
  }
};
