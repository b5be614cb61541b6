// The thread life cycle up to its start: construction, binding to a task,
// pager and exception handler, and ex_regs, which makes a new thread ready.

#include "../sched/sched_fixture.h"
#include "../fakes/fake_cpu_lock.h"
#include "../fakes/thread_host_parts.h"
#include "kern/arm/vectors.h"

#include <cstring>
#include <memory>
#include <vector>

#include "kernel_shim.h"
#include "kern/drq.h"
#include "kern/kernel_task.h"
#include "kern/mem_space.h"
#include "kern/ram_quota.h"
#include "kern/sender.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kern/timeslice.h"
#include "types/placement_new.h"

namespace {

Ram_quota &quota = *Thread_host::quota();
Task &the_kernel_task = *Thread_host::the_kernel_task();

enum : Address
{
  Area_user = 0x00300000,
  Area_size = 0x2000,
  Area_order = 13,
};
constexpr Address Utcb = Thread::Utcb_size;

enum : Mword
{
  Psr_thumb = 0x20,
  Psr_usr = 0x10,
  Psr_sys = 0x1f,
  Hcr_tge = 1u << 27,
};

// A quota with a limit, which counts what it is charged.
class Limited_quota final : public Ram_quota
{
public:
  Limited_quota() : Ram_quota(nullptr, 1 << 16) {}
};

struct Thread_block
{
  void *mem = std::aligned_alloc(Context::Size, Context::Size);
  ~Thread_block() { Thread_host::free_thread_block(mem); }
};

class Thread_test : public Sched_fixture
{
protected:
  void SetUp() override
  {
    Sched_fixture::SetUp();
    boot_heap();
    add_area(&task);
    area_kernel = static_cast<char *>(task.find_ku_mem(Area_user, Utcb)->k_addr);
  }

  // The slabs of the tasks' tables and UTCB areas, once, in the heap the
  // per-CPU copies were booted in.
  static void boot_heap()
  {
    static bool booted;
    if (booted)
      return;
    Mem_space::init_slab();
    Ku_mem::init_slab();
    booted = true;
  }

  // A UTCB area of Area_size at Area_user.
  static void add_area(Task *t)
  {
    Mword fpage = Area_user | (Area_order << 6) | 0x10;
    ASSERT_TRUE(t->init_user_tables());
    ASSERT_EQ(t->alloc_ku_mem(&fpage), 0);
  }

  // A new thread in a zeroed block, homed on CPU 0.
  Thread *make_thread()
  {
    blocks.emplace_back(new Thread_block);
    void *mem = blocks.back()->mem;
    std::memset(mem, 0, Context::Size);
    Thread *t = new (mem) Thread(&quota);
    t->set_home_cpu(0);
    return t;
  }

  static Address block_of(Thread *t) { return reinterpret_cast<Address>(t); }

  char *area_kernel;
  Task task{&quota};
  std::vector<std::unique_ptr<Thread_block>> blocks;
};

}


namespace {

TEST_F(Thread_test, new_thread_is_dead_in_the_kernel_task_and_starts_in_start_user)
{
  Thread *t = make_thread();
  EXPECT_EQ(t->state(), Mword(Thread_dead));
  EXPECT_EQ(t->vm_space(), &the_kernel_task);
  EXPECT_TRUE(t->valid());
  EXPECT_EQ(t->pager(), Thread::No_cap);
  EXPECT_EQ(t->exc_handler(), Thread::No_cap);
  // One word below the entry frame: where the first switch returns to.
  EXPECT_EQ(t->kernel_sp(), block_of(t) + 4020);
  EXPECT_EQ(*reinterpret_cast<Mword *>(t->kernel_sp()), reinterpret_cast<Mword>(&Thread::start_user));
  Trap_state *ts = t->trap_state();
  EXPECT_EQ(reinterpret_cast<Address>(ts), block_of(t) + 4016);
  EXPECT_EQ(ts->psr, Psr_usr);
  EXPECT_EQ(ts->pc, 0u);
  EXPECT_EQ(t->hyp_regs().hcr, Unsigned64(Hyp_regs::Hcr_default));
}

TEST_F(Thread_test, bind_needs_a_covering_area_and_binds_once)
{
  struct Case { Address utcb; bool ok; };
  Case const cases[] = {
    { Area_user, true },
    { Area_user + Area_size - Utcb, true },
    { Area_user + Area_size - Utcb + 8, false },  // runs past the area
    { Area_user + 4, false },                                  // not 8-byte aligned
    { Area_user - Utcb, false },
  };
  for (Case const &c : cases)
    {
      Thread *t = make_thread();
      Mword refs = task.ref_count();
      EXPECT_EQ(t->bind(&task, c.utcb), c.ok) << std::hex << c.utcb;
      EXPECT_EQ(task.ref_count(), refs + (c.ok ? 1 : 0));
      EXPECT_EQ(t->vm_space(), c.ok ? static_cast<Mem_space *>(&task) : &the_kernel_task);
      if (c.ok)
        {
          EXPECT_EQ(t->utcb_user(), c.utcb);
          EXPECT_EQ(t->utcb_kernel(), area_kernel + (c.utcb - Area_user));
        }
    }
}

TEST_F(Thread_test, second_bind_fails_and_keeps_the_first)
{
  Thread *t = make_thread();
  Task other(&quota);
  add_area(&other);
  ASSERT_TRUE(t->bind(&task, Area_user));
  EXPECT_FALSE(t->bind(&other, Area_user + Utcb));
  EXPECT_EQ(t->vm_space(), &task);
  EXPECT_EQ(t->utcb_user(), Area_user);
  EXPECT_EQ(other.ref_count(), 1u);
}

TEST_F(Thread_test, control_keeps_what_is_not_given)
{
  Thread *t = make_thread();
  EXPECT_EQ(t->control(0x12, Thread::No_cap), 0);
  EXPECT_EQ(t->control(Thread::No_cap, 0x34), 0);
  EXPECT_EQ(t->pager(), 0x12u);
  EXPECT_EQ(t->exc_handler(), 0x34u);
}

// The fault of a literal reading: a thread made ready by a local ex_regs
// must be queued too, or it would be ready and never run.
TEST_F(Thread_test, first_ex_regs_makes_the_thread_ready_and_queued)
{
  Thread *t = make_thread();
  EXPECT_TRUE(t->ex_regs(0x1000, 0x2000, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(t->state(), Mword(Thread_ready));
  EXPECT_TRUE(t->in_ready_list());
  EXPECT_EQ(rq().heads[t->sched()->prio()], t->sched());
  EXPECT_TRUE(fake_switch.calls.empty());

  kernel_thread->schedule();
  ASSERT_EQ(fake_switch.calls.size(), 1u);
  EXPECT_EQ(fake_switch.calls[0].to, t);
}

TEST_F(Thread_test, cancel_of_a_blocked_thread_queues_it)
{
  Thread *t = make_thread();
  t->ex_regs(0x1000, 0x2000, nullptr, nullptr, nullptr, 0);
  t->state_del(Thread_ready);
  rq().dequeue(t->sched());
  EXPECT_TRUE(t->ex_regs(~Address(0), ~Address(0), nullptr, nullptr, nullptr, Thread::Exr_cancel));
  EXPECT_EQ(t->state(), Mword(Thread_ready | Thread_cancel));
  EXPECT_TRUE(t->in_ready_list());
}

TEST_F(Thread_test, ex_regs_sets_reads_and_keeps_registers)
{
  Thread *t = make_thread();
  Trap_state *ts = t->trap_state();
  ASSERT_TRUE(t->ex_regs(0x1001, 0x8000, nullptr, nullptr, nullptr, 0));  // Thumb
  EXPECT_EQ(ts->pc, 0x1000u);
  EXPECT_EQ(ts->psr, Psr_usr | Psr_thumb);
  EXPECT_EQ(ts->usp, 0x8000u);

  Address ip, sp;
  Mword flags;
  ASSERT_TRUE(t->ex_regs(~Address(0), ~Address(0), &ip, &sp, &flags, 0));
  EXPECT_EQ(ip, 0x1001u);
  EXPECT_EQ(sp, 0x8000u);
  EXPECT_EQ(flags, Mword(Thread::Exr_mode_user));
  EXPECT_EQ(ts->pc, 0x1000u);

  ASSERT_TRUE(t->ex_regs(0x2000, ~Address(0), &ip, nullptr, nullptr, 0));  // back to ARM
  EXPECT_EQ(ip, 0x1001u);                    // the old value is reported
  EXPECT_EQ(ts->psr, Psr_usr);
  EXPECT_EQ(ts->usp, 0x8000u);
}

TEST_F(Thread_test, ex_regs_mode_bits)
{
  struct Case { Mword ops; bool ok; bool tge; Mword mode; };
  Case const cases[] = {
    { 0, true, true, Psr_usr },
    { Thread::Exr_mode_user, true, true, Psr_usr },
    { Thread::Exr_mode_guest, true, false, Psr_sys },
    { Thread::Exr_mode_mask, false, true, Psr_usr },   // both mode bits
    { 0x4000000, false, true, Psr_usr },               // above the valid bits
  };
  for (Case const &c : cases)
    {
      Thread *t = make_thread();
      Address sp = 1;
      Mword flags = 0;
      EXPECT_EQ(t->ex_regs(0x1000, 0x2000, nullptr, &sp, &flags, c.ops), c.ok) << std::hex << c.ops;
      // A refused call changed nothing but still reported.
      EXPECT_EQ(sp, 0u);
      EXPECT_EQ(flags, Mword(Thread::Exr_mode_user));
      EXPECT_EQ(t->state(), c.ok ? Mword(Thread_ready) : Mword(Thread_dead));
      EXPECT_EQ((t->hyp_regs().hcr & Hcr_tge) != 0, c.tge) << std::hex << c.ops;
      EXPECT_EQ(t->trap_state()->psr & 0x1f, c.mode);
      EXPECT_EQ(t->is_guest(), !c.tge);
    }
}

TEST_F(Thread_test, a_guest_thread_goes_back_to_plain_user_mode)
{
  Thread *t = make_thread();
  ASSERT_TRUE(t->ex_regs(0x1000, 0x2000, nullptr, nullptr, nullptr, Thread::Exr_mode_guest));
  Mword flags = 0;
  ASSERT_TRUE(t->ex_regs(~Address(0), ~Address(0), nullptr, nullptr, &flags, Thread::Exr_mode_user));
  EXPECT_EQ(flags, Mword(Thread::Exr_mode_guest));   // what it was before
  EXPECT_EQ(t->trap_state()->psr & 0x1f, Psr_usr);
  EXPECT_FALSE(t->is_guest());
}

TEST_F(Thread_test, an_extended_vcpu_refuses_mode_changes)
{
  Thread *t = make_thread();
  t->state_add(Thread_ext_vcpu_enabled);
  EXPECT_FALSE(t->ex_regs(0x1000, 0x2000, nullptr, nullptr, nullptr, Thread::Exr_mode_user));
  EXPECT_FALSE(t->ex_regs(0x1000, 0x2000, nullptr, nullptr, nullptr, Thread::Exr_mode_guest));
  EXPECT_TRUE(t->state() & Thread_dead);
}

TEST_F(Thread_test, thread_in_an_exception_ipc_is_left_alone_unless_cancelled)
{
  Thread *t = make_thread();
  t->state_add(Thread_exc_in_progress);
  EXPECT_TRUE(t->ex_regs(0x1000, 0x2000, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(t->trap_state()->pc, 0u);
  EXPECT_TRUE(t->state() & Thread_dead);
}

}

namespace {

TEST_F(Thread_test, a_triggered_exception_leaves_through_the_stub_in_a_fixed_state)
{
  Thread *t = make_thread();
  Trap_state *ts = t->trap_state();
  // User mode, big-endian, inside a Thumb IT block, GE and Q set.
  Mword const user_psr = 0x0e0f0200 | 0x0600fc00 | Psr_thumb | Psr_usr;
  ts->pc = 0x1000;
  ts->psr = user_psr;
  Address ip;
  ASSERT_TRUE(t->ex_regs(~Address(0), ~Address(0), &ip, nullptr, nullptr, Thread::Exr_trigger_exception));
  EXPECT_EQ(ip, 0x1001u);
  EXPECT_EQ(ts->pc, reinterpret_cast<Mword>(&exception_trigger_stub));
  // HYP mode with asynchronous aborts, IRQ and FIQ masked; none of the
  // user's data-endianness, IT, GE, Q or Thumb bits reach the stub.
  EXPECT_EQ(ts->psr, 0x1dau);

  // A second trigger keeps the first redirect; a new start goes where the
  // stub will return to.
  ASSERT_TRUE(t->ex_regs(0x2000, ~Address(0), &ip, nullptr, nullptr, Thread::Exr_trigger_exception));
  EXPECT_EQ(ip, 0x1001u);
  EXPECT_EQ(ts->pc, reinterpret_cast<Mword>(&exception_trigger_stub));
  ASSERT_TRUE(t->ex_regs(~Address(0), ~Address(0), &ip, nullptr, nullptr, 0));
  EXPECT_EQ(ip, 0x2000u);
}

TEST_F(Thread_test, a_start_with_a_trigger_goes_where_the_stub_returns_to)
{
  Thread *t = make_thread();
  Trap_state *ts = t->trap_state();
  ts->pc = 0x1000;
  Address ip;
  ASSERT_TRUE(t->ex_regs(0x3001, ~Address(0), nullptr, nullptr, nullptr, Thread::Exr_trigger_exception));
  EXPECT_EQ(ts->pc, reinterpret_cast<Mword>(&exception_trigger_stub));
  ASSERT_TRUE(t->ex_regs(~Address(0), ~Address(0), &ip, nullptr, nullptr, 0));
  EXPECT_EQ(ip, 0x3001u);
}

}

namespace {

// Opcode 2 of the thread protocol, invoked by the running thread.
Mword switch_to(Thread *target, Mword *out)
{
  Mword utcb[Thread::Utcb_size / sizeof(Mword)] = { 2 };
  return target->invoke_protocol(nullptr, 3, (Mword(Unsigned16(-12)) << 16) | 1, utcb, out);
}

TEST_F(Thread_test, switch_runs_a_ready_thread_or_reports_the_timeslice_left)
{
  Thread *const caller = make_thread();
  Thread *const target = make_thread();
  ASSERT_TRUE(caller->ex_regs(0x1000, 0, nullptr, nullptr, nullptr, 0));
  run(caller);
  fake_clock_us = 1000;
  Timeslice_timeout::timeslice_timeout.current().set(4000, 0);

  Mword out[2] = { ~Mword(0), ~Mword(0) };
  EXPECT_EQ(switch_to(caller, out), 0u) << "a switch to oneself";
  EXPECT_EQ(out[0], ~Mword(0));

  fake_switch.calls.clear();
  EXPECT_EQ(switch_to(target, out), 2u) << "to a thread that is not ready";
  EXPECT_EQ(out[0], 3000u);
  EXPECT_EQ(out[1], 0u);

  ASSERT_TRUE(target->ex_regs(0x1000, 0, nullptr, nullptr, nullptr, 0));
  fake_switch.calls.clear();
  EXPECT_EQ(switch_to(target, out), 2u);
  ASSERT_FALSE(fake_switch.calls.empty());
  EXPECT_EQ(fake_switch.calls[0].to, target);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0u);
}

}

namespace {

TEST_F(Thread_test, a_send_only_ex_regs_on_oneself_changes_ip_and_sp_and_leaves_the_tag)
{
  Thread *const t = make_thread();
  ASSERT_TRUE(t->bind(&task, Area_user));
  ASSERT_TRUE(t->ex_regs(0x1000, 0x2000, nullptr, nullptr, nullptr, 0));
  run(t);
  Mword utcb[Thread::Utcb_size / sizeof(Mword)] = { 1, 0x3000, 0x4000 };
  Mword const tag = (Mword(Unsigned16(-12)) << 16) | 3;
  Mword frame[8] = { tag };
  t->invoke(1, 3, frame, utcb);
  EXPECT_EQ(frame[0], tag);
  EXPECT_EQ(t->trap_state()->pc, 0x3000u);
  EXPECT_EQ(t->trap_state()->usp, 0x4000u);
}

TEST_F(Thread_test, modify_senders_without_a_whole_rule_and_consumed_time)
{
  Thread *const t = make_thread();
  run(t);
  Mword out[4] = {};
  Mword utcb[Thread::Utcb_size / sizeof(Mword)] = { 6, 1, 2, 3 };
  EXPECT_EQ(t->invoke_protocol(nullptr, 3, (Mword(Unsigned16(-12)) << 16) | 4, utcb, out), 0u);
  t->charge_time(0x100000000ull + 7);
  utcb[0] = 3;
  EXPECT_EQ(t->invoke_protocol(nullptr, 3, (Mword(Unsigned16(-12)) << 16) | 1, utcb, out), 2u);
  EXPECT_EQ(out[0], 7u);
  EXPECT_EQ(out[1], 1u);
}

// A thread bound to no task is not started through the protocol: it would
// run at user level on the kernel's page directory. Once bound, it is.
TEST_F(Thread_test, ex_regs_starts_only_a_thread_bound_to_a_task)
{
  Thread *const t = make_thread();
  Mword utcb[Thread::Utcb_size / sizeof(Mword)] = { 1, 0x1000, 0x2000 };
  Mword out[3] = {};
  Mword const tag = (Mword(Unsigned16(-12)) << 16) | 3;
  EXPECT_EQ(t->invoke_protocol(nullptr, 3, tag, utcb, out), 0xffea0000u);
  EXPECT_EQ(t->state(), Mword(Thread_dead));
  ASSERT_TRUE(t->bind(&task, Area_user));
  EXPECT_EQ(t->invoke_protocol(nullptr, 3, tag, utcb, out), 3u);
  EXPECT_EQ(t->trap_state()->pc, 0x1000u);
}

// A capability without the control right (rights bit 1) talks to the
// thread, reads its time and yields to it, but changes nothing of it.
TEST_F(Thread_test, without_the_control_right_nothing_of_the_thread_changes)
{
  Thread *const t = make_thread();
  t->trap_state()->pc = 0x1000;
  Mword const state = t->state();
  enum : Unsigned8 { Ipc_only = 1 };
  enum : Mword { No_right = 0xffff0000 };
  struct Case
  {
    char const *what;
    Mword words[5];
    unsigned n;
  };
  Case const cases[] = {
    { "ex_regs", { 1, 0x2000, 0x3000 }, 3 },
    { "modify senders", { 6, 0, 0, 0, 2 }, 5 },
    { "vcpu control", { 7, 0x10000000 }, 2 },
    { "set tpidruro", { 16, 0x1234 }, 2 },
  };
  for (Case const &c : cases)
    {
      Mword utcb[Thread::Utcb_size / sizeof(Mword)] = {};
      for (unsigned i = 0; i < c.n; ++i)
        utcb[i] = c.words[i];
      Mword out[4] = {};
      EXPECT_EQ(t->invoke_protocol(nullptr, Ipc_only, (Mword(Unsigned16(-12)) << 16) | c.n, utcb, out),
                No_right) << c.what;
    }
  EXPECT_EQ(t->trap_state()->pc, 0x1000u);
  EXPECT_EQ(t->state(), state);
  Mword utcb[Thread::Utcb_size / sizeof(Mword)] = { 3 };
  Mword out[2] = {};
  EXPECT_EQ(t->invoke_protocol(nullptr, Ipc_only, (Mword(Unsigned16(-12)) << 16) | 1, utcb, out), 2u)
      << "consumed time";
}

// The kill: a living thread is marked, holds one more reference until it
// is reaped, is queued so that it runs, and leaves the kernel through the
// dead-thread stub in a fixed state with its user pc kept; a dead one, or
// one being killed, is left as it is.
TEST_F(Thread_test, kill_marks_a_living_thread_once_and_sends_it_to_the_dead_thread_stub)
{
  Thread *t = make_thread();
  t->ex_regs(0x1000, 0x2000, nullptr, nullptr, nullptr, 0);
  t->state_change(~Mword(Thread_ready), Thread_rcv_wait);
  rq().dequeue(t->sched());
  Trap_state *ts = t->trap_state();
  ts->psr = 0x0e0f0200 | Psr_thumb | Psr_usr;
  Mword const refs = t->ref_count();

  t->kill();
  Mword const marks = Thread_ready | Thread_cancel | Thread_suspended;
  EXPECT_EQ(t->state(), Mword(marks | Thread_rcv_wait));
  EXPECT_EQ(t->ref_count(), refs + 1);
  EXPECT_TRUE(t->in_ready_list());
  EXPECT_EQ(ts->pc, reinterpret_cast<Mword>(&dead_thread_stub));
  EXPECT_EQ(ts->psr, 0x1dau);
  // The user pc still reads back, but the thread cannot be started again.
  Address ip;
  EXPECT_FALSE(t->ex_regs(0x3000, ~Address(0), &ip, nullptr, nullptr, Thread::Exr_cancel));
  EXPECT_EQ(ip, 0x1001u);
  EXPECT_EQ(ts->pc, reinterpret_cast<Mword>(&dead_thread_stub));

  t->kill();
  EXPECT_EQ(t->ref_count(), refs + 1);
  EXPECT_EQ(ts->pc, reinterpret_cast<Mword>(&dead_thread_stub));
}

TEST_F(Thread_test, kill_of_a_thread_that_never_ran_changes_nothing)
{
  Thread *t = make_thread();
  Mword const refs = t->ref_count();
  t->kill();
  EXPECT_EQ(t->state(), Mword(Thread_dead));
  EXPECT_EQ(t->ref_count(), refs);
  EXPECT_FALSE(t->in_ready_list());
  EXPECT_EQ(t->trap_state()->pc, 0u);
}

// A thread started by ex_regs but never placed on a CPU has not run: the
// kill just makes it dead again, with nothing to end.
TEST_F(Thread_test, kill_of_a_thread_on_no_cpu_makes_it_dead)
{
  Thread *t = make_thread();
  t->set_home_cpu(Cpu_invalid);
  ASSERT_TRUE(t->ex_regs(0x1000, 0x2000, nullptr, nullptr, nullptr, Thread::Exr_cancel));
  Mword const refs = t->ref_count();
  t->kill();
  EXPECT_EQ(t->state(), Mword(Thread_dead));
  EXPECT_EQ(t->ref_count(), refs);
  EXPECT_FALSE(t->in_ready_list());
  EXPECT_EQ(t->trap_state()->pc, 0x1000u);
}

// A kill while an exception trigger waits keeps the user's pc saved and
// only exchanges the stub.
TEST_F(Thread_test, kill_after_an_exception_trigger_keeps_the_user_pc)
{
  Thread *t = make_thread();
  t->ex_regs(0x1000, 0x2000, nullptr, nullptr, nullptr, 0);
  ASSERT_TRUE(t->ex_regs(~Address(0), ~Address(0), nullptr, nullptr, nullptr, Thread::Exr_trigger_exception));
  t->kill();
  EXPECT_EQ(t->trap_state()->pc, reinterpret_cast<Mword>(&dead_thread_stub));
  Address ip;
  EXPECT_FALSE(t->ex_regs(~Address(0), ~Address(0), &ip, nullptr, nullptr, 0));
  EXPECT_EQ(ip, 0x1000u);
}

// The capabilities' reference and the kill's: the block goes with the
// last of them, whichever it is.
TEST_F(Thread_test, put_answers_true_only_for_the_last_reference)
{
  Thread *t = make_thread();
  t->ex_regs(0x1000, 0x2000, nullptr, nullptr, nullptr, 0);
  t->kill();
  EXPECT_FALSE(t->put());
  EXPECT_TRUE(t->dec_ref());
}

// The kill's last stage, on the kernel thread: the kill's reference goes,
// and the block with whichever of it and the capabilities' reference is
// the last; a thread still queued to run is never reaped.
TEST_F(Thread_test, reaping_frees_the_block_with_the_last_reference)
{
  struct Case { char const *name; bool capabilities_first; } const cases[] = {
    { "the capabilities' reference goes last", false },
    { "the kill's reference goes last", true },
  };
  for (Case const &c : cases)
    {
      Limited_quota q;
      int err;
      Thread *const t = create_thread_object(&q, &err);
      ASSERT_NE(t, nullptr);
      t->set_home_cpu(0);
      ASSERT_TRUE(t->ex_regs(0x1000, 0x2000, nullptr, nullptr, nullptr, 0));
      t->kill();
      EXPECT_THROW(Thread::reap_dead(nullptr, nullptr, t), Kernel_assertion) << c.name;
      rq().dequeue(t->sched());
      EXPECT_EQ(q.used(), Mword(Context::Size)) << c.name;
      if (c.capabilities_first)
        {
          EXPECT_FALSE(t->put()) << c.name;
        }
      EXPECT_EQ(Thread::reap_dead(nullptr, nullptr, t), unsigned(Drq::Need_resched | Drq::No_answer))
          << c.name;
      if (!c.capabilities_first)
        {
          EXPECT_EQ(q.used(), Mword(Context::Size)) << c.name << ": the capabilities keep it";
          EXPECT_TRUE(t->put()) << c.name;
          delete t;
        }
      EXPECT_EQ(q.used(), 0u) << c.name;
    }
}

}

namespace {

enum : Mword
{
  Op_vcpu_resume = 4,
  Op_vcpu_control = 7,
  Vcpu_ext = 0x10000,
  Einval = 0xffea0000,
};

// The thread protocol with opcode op and its flags in MR0, words w1 on.
Mword thread_op(Thread *t, Mword op, unsigned words, Mword w1 = 0)
{
  Mword utcb[Thread::Utcb_size / sizeof(Mword)] = { op, w1 };
  Mword out[4];
  return t->invoke_protocol(nullptr, 3, (Mword(Unsigned16(-12)) << 16) | words, utcb, out);
}

// A vCPU state page must lie inside one kernel-user area of the thread's
// own task, 8-byte aligned, 200 bytes for a vCPU and 1024 for an extended
// one, which needs the virtual GIC as well (the host has none). Each
// refusal leaves the thread as it was.
TEST_F(Thread_test, vcpu_control_refuses_a_state_page_in_the_wrong_place)
{
  struct Case
  {
    char const *what;
    Mword flags, addr;
    unsigned words;
  };
  Case const cases[] = {
    { "no address word", 0, Area_user, 1 },
    { "address 0", 0, 0, 2 },
    { "outside the areas", 0, Area_user + Area_size, 2 },
    { "below the area", 0, Area_user - 8, 2 },
    { "unaligned", 0, Area_user + 4, 2 },
    { "runs past the area's end", 0, Area_user + Area_size - 192, 2 },
    { "extended, runs past the end", Vcpu_ext, Area_user + Area_size - 1016, 2 },
    { "extended without a virtual GIC", Vcpu_ext, Area_user, 2 },
  };
  Thread *t = make_thread();
  ASSERT_TRUE(t->bind(&task, Area_user));
  for (Case const &c : cases)
    {
      EXPECT_EQ(thread_op(t, Op_vcpu_control | c.flags, c.words, c.addr), Einval) << c.what;
      EXPECT_FALSE(t->state() & (Thread_vcpu_enabled | Thread_ext_vcpu_enabled)) << c.what;
      EXPECT_EQ(t->vcpu_state(), nullptr) << c.what;
    }
}

// Only a vCPU resumes, and only itself.
TEST_F(Thread_test, vcpu_resume_of_a_thread_that_is_no_vcpu_or_not_the_caller)
{
  Thread *caller = make_thread();
  Thread *other = make_thread();
  ASSERT_TRUE(caller->bind(&task, Area_user));
  run(caller);
  EXPECT_EQ(thread_op(caller, Op_vcpu_resume, 1), Einval) << "no vCPU";
  other->state_add(Thread_vcpu_enabled);
  EXPECT_EQ(thread_op(other, Op_vcpu_resume, 1), Einval) << "a vCPU, but not the caller";
  EXPECT_FALSE(other->state() & Thread_vcpu_user);
}

}

namespace {

// A sender that only carries a label, queued at the thread under test.
class Label_sender final : public Sender
{
public:
  explicit Label_sender(Mword label) { _snd_label = label; }
  void deliver_message(Thread *, bool) override {}
  void receiver_gone() override { dequeue_from_sender_list(); }
};

enum : Mword
{
  Modified = 0x100,
  Busy = 0xfff00000,
  Invalid = 0xffea0000,
};
enum : unsigned { Queued = 200, Step = 50 };

// Modify_senders over Queued senders, with what happens at each of its
// interrupt windows.
class Modify_senders_test : public Thread_test
{
public:
  void SetUp() override
  {
    Thread_test::SetUp();
    fill();
  }

  // A fresh thread with Queued senders.
  void fill()
  {
    empty();
    senders.clear();
    target = make_thread();
    target->inc_ref();
    for (unsigned i = 0; i < Queued; ++i)
      {
        senders.emplace_back(new Label_sender(i << 12));
        senders.back()->enqueue_in_sender_list(target->sender_list(), 10);
      }
    at_window = nullptr;
    windows.clear();
  }

  // Adds Modified to every label: one rule that matches them all.
  Mword modify()
  {
    Mword utcb[Thread::Utcb_size / sizeof(Mword)] = { 6, 0, 0, 0, Modified };
    Mword out[4] = {};
    return target->invoke_protocol(nullptr, 0x3, (Mword(Unsigned16(-12)) << 16) | 5, utcb, out);
  }

  unsigned modified() const
  {
    unsigned n = 0;
    for (auto const &s : senders)
      n += (s->snd_label() & Modified) ? 1 : 0;
    return n;
  }

  // Notes how far the walk came when interrupts opened, runs at_window and
  // waits for the next window.
  static void window()
  {
    windows.push_back(self->modified());
    if (at_window)
      at_window(self);
    fake_irq_on_clear = window;
  }

  void watch_windows()
  {
    self = this;
    fake_irq_on_clear = window;
  }

  void empty()
  {
    for (auto const &s : senders)
      if (s->in_sender_list())
        s->dequeue_from_sender_list();
  }

  void TearDown() override
  {
    fake_irq_on_clear = nullptr;
    empty();
    Thread_test::TearDown();
  }

  Thread *target;
  std::vector<std::unique_ptr<Label_sender>> senders;
  static Modify_senders_test *self;
  static void (*at_window)(Modify_senders_test *);
  static std::vector<unsigned> windows;
};

Modify_senders_test *Modify_senders_test::self;
void (*Modify_senders_test::at_window)(Modify_senders_test *);
std::vector<unsigned> Modify_senders_test::windows;

// The walk changes at most Step senders between two interrupt windows and
// every one of them in the end.
TEST_F(Modify_senders_test, a_long_list_goes_in_steps_with_interrupts_open_between_them)
{
  Mword const refs = target->ref_count();
  watch_windows();
  EXPECT_EQ(modify(), 0u);
  EXPECT_EQ(windows, (std::vector<unsigned>{ Step, 2 * Step, 3 * Step }));
  EXPECT_EQ(modified(), unsigned(Queued));
  EXPECT_EQ(target->sender_list()->cursor(), nullptr);
  // The walk's reference on the thread went again.
  EXPECT_EQ(target->ref_count(), refs);
}

// What happens to the thread in the window between two steps.
TEST_F(Modify_senders_test, the_window_between_steps)
{
  struct Case
  {
    char const *what;
    void (*at_window)(Modify_senders_test *);
    Mword result;
    unsigned modified;  // in the end
    Mword second;       // a Modify_senders started in the window
  };
  static Mword second;
  Case const cases[] = {
    { "a second walk meanwhile is refused", [](Modify_senders_test *t) { second = t->modify(); },
      0, Queued, Busy },
    { "the thread left the CPU",
      [](Modify_senders_test *t) { t->target->set_home_cpu(1); }, Invalid, Step, 0 },
    // The sender the cursor stands on goes: the walk goes on with the next.
    { "the sender at the cursor left the list",
      [](Modify_senders_test *t)
      {
        if (t->senders[Step]->in_sender_list())
          t->senders[Step]->dequeue_from_sender_list();
      },
      0, Queued - 1, 0 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.what);
      fill();
      second = 0;
      at_window = c.at_window;
      watch_windows();
      EXPECT_EQ(modify(), c.result) << c.what;
      EXPECT_EQ(modified(), c.modified) << c.what;
      EXPECT_EQ(second, c.second) << c.what;
      EXPECT_EQ(target->sender_list()->cursor(), nullptr) << c.what;
      fake_irq_on_clear = nullptr;
    }
}

}
