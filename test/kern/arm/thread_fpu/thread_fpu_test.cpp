// The lazy FPU switch on a simulated unit: the first FPU access of a thread
// gives it a state charged to its quota, a thread that takes the unit from
// another finds its own registers and leaves the other's saved, the
// context switch opens the unit only to its owner, a refused access leaves
// everything as it was, and an owner gives the unit up.

#include "../../sched/sched_fixture.h"
#include "../../fakes/thread_host_parts.h"
#include "fake_fpu_unit.h"

#include <cstring>
#include <memory>
#include <vector>

#include "kern/kmem_slab.h"
#include "kern/ram_quota.h"
#include "kern/thread.h"
#include "kern/arm/context_fpu.h"
#include "kern/arm/fpu.h"
#include "types/placement_new.h"

namespace {

enum : Mword
{
  Fpexc_en = 0x40000000,
  Fpsid = 0x41023075,
  Fp_trap_always = 0x1fe0000a,   // class 7, IL, condition valid and "always", coprocessor 10
  Insn_cond_shift = 28,
  Z = 1u << 30,
};

class Limited_quota final : public Ram_quota
{
public:
  explicit Limited_quota(Mword limit) : Ram_quota(nullptr, limit) {}
};

struct Thread_block
{
  void *mem = std::aligned_alloc(Context::Size, Context::Size);
  ~Thread_block() { std::free(mem); }
};

class Thread_fpu_test : public Sched_fixture
{
protected:
  void SetUp() override
  {
    Sched_fixture::SetUp();
    static bool booted;
    if (!booted)
      Fpu::init_state_slab();
    booted = true;
    fake_fpu = Fake_fpu_unit();
    Fpu &f = Fpu::fpu(0);
    f.owner = nullptr;
    f.fpexc = Fpexc_en;          // as start-up found it
    f.fpsid = Fpsid;
  }

  void TearDown() override
  {
    for (Thread *t : threads)
      if (t->fpu_state())
        Fpu::free_state(t->fpu_state());
    Sched_fixture::TearDown();
  }

  Thread *make_thread(Ram_quota *q = Thread_host::quota())
  {
    blocks.emplace_back(new Thread_block);
    void *mem = blocks.back()->mem;
    std::memset(mem, 0, Context::Size);
    Thread *t = new (mem) Thread(q);
    t->set_home_cpu(0);
    t->state_change(0, Thread_ready);
    threads.push_back(t);
    return t;
  }

  // The context switch from the running thread to t, as far as the FPU goes.
  void switch_to(Thread *t)
  {
    current()->switch_fpu_access(t);
    run(t);
  }

  // An FPU access of t, running with access trapped, with syndrome hsr.
  int trap(Thread *t, Mword hsr = Fp_trap_always)
  {
    EXPECT_TRUE(fake_fpu.trapped);
    run(t);
    t->trap_state()->error_code = hsr;
    return t->handle_fpu_trap(t->trap_state());
  }

  // The unit's registers as a thread of its own sets them.
  static void load_pattern(Mword tag)
  {
    for (unsigned i = 0; i < 32; ++i)
      fake_fpu.d[i] = (Unsigned64(tag) << 32) | i;
    fake_fpu.fpscr = tag;
  }

  static bool unit_holds(Mword tag)
  {
    for (unsigned i = 0; i < 32; ++i)
      if (fake_fpu.d[i] != ((Unsigned64(tag) << 32) | i))
        return false;
    return fake_fpu.fpscr == tag;
  }

  static bool unit_is_zero()
  {
    for (Unsigned64 d : fake_fpu.d)
      if (d)
        return false;
    return fake_fpu.fpscr == 0;
  }

  static bool state_holds(Fpu_state const *s, Mword tag)
  {
    for (unsigned i = 0; i < 16; ++i)
      if (s->d0_15[i] != ((Unsigned64(tag) << 32) | i)
          || s->d16_31[i] != ((Unsigned64(tag) << 32) | (i + 16)))
        return false;
    return s->fpscr == tag;
  }

  static Mword elem() { return Fpu::state_slab()->elem_size(); }

  std::vector<std::unique_ptr<Thread_block>> blocks;
  std::vector<Thread *> threads;
};

TEST_F(Thread_fpu_test, first_access_gives_a_zero_state_charged_to_the_quota)
{
  Limited_quota q(0x10000);
  Thread *a = make_thread(&q);
  load_pattern(0x77);            // whatever the unit held before: no owner
  EXPECT_EQ(trap(a), 1);

  ASSERT_NE(a->fpu_state(), nullptr);
  EXPECT_EQ(q.used(), elem());
  EXPECT_EQ(Fpu::fpu(0).owner, a);
  EXPECT_TRUE(a->state() & Thread_fpu_owner);
  EXPECT_FALSE(fake_fpu.trapped);
  EXPECT_EQ(fake_fpu.saves, 0u);
  EXPECT_TRUE(unit_is_zero()) << "fresh registers";
  EXPECT_EQ(fake_fpu.fpexc, Mword(Fpexc_en)) << "and the unit is on";
  // The instruction runs again.
  EXPECT_EQ(a->trap_state()->pc, 0u);
}

TEST_F(Thread_fpu_test, threads_taking_turns_each_find_their_own_registers)
{
  Thread *a = make_thread(), *b = make_thread();
  ASSERT_EQ(trap(a), 1);
  load_pattern(0xa);

  switch_to(b);
  EXPECT_TRUE(fake_fpu.trapped) << "b does not own the unit";
  ASSERT_EQ(trap(b), 1);
  EXPECT_TRUE(state_holds(a->fpu_state(), 0xa));
  EXPECT_FALSE(a->state() & Thread_fpu_owner);
  EXPECT_TRUE(unit_is_zero());
  load_pattern(0xb);

  switch_to(a);
  ASSERT_EQ(trap(a), 1);
  EXPECT_TRUE(unit_holds(0xa));
  EXPECT_TRUE(state_holds(b->fpu_state(), 0xb));
  EXPECT_EQ(Fpu::fpu(0).owner, a);
  EXPECT_TRUE(a->state() & Thread_fpu_owner);
  EXPECT_FALSE(b->state() & Thread_fpu_owner);

  switch_to(b);
  ASSERT_EQ(trap(b), 1);
  EXPECT_TRUE(unit_holds(0xb));
  // One state each, allocated once.
  EXPECT_EQ(fake_fpu.saves, 3u);
  EXPECT_EQ(fake_fpu.restores, 4u);
}

// The owner comes back to the unit as it left it, FPEXC included, without
// a trap; a thread that does not own it runs with access trapped.
TEST_F(Thread_fpu_test, the_switch_opens_the_unit_to_its_owner_only)
{
  Thread *a = make_thread(), *other = make_thread();
  ASSERT_EQ(trap(a), 1);
  load_pattern(0xa);
  fake_fpu.fpexc = Fpexc_en | 0x80000000;

  switch_to(other);
  EXPECT_TRUE(fake_fpu.trapped);
  fake_fpu.fpexc = 0;
  switch_to(a);
  EXPECT_FALSE(fake_fpu.trapped);
  EXPECT_EQ(fake_fpu.fpexc, Mword(Fpexc_en | 0x80000000));
  EXPECT_TRUE(unit_holds(0xa));
  EXPECT_EQ(fake_fpu.saves, 0u);

  // A vCPU whose FPU is disabled runs trapped although it owns the unit.
  a->state_add(Thread_vcpu_fpu_disabled);
  switch_to(other);
  switch_to(a);
  EXPECT_TRUE(fake_fpu.trapped);
}

TEST_F(Thread_fpu_test, failing_condition_steps_over_the_instruction_without_a_state)
{
  Thread *a = make_thread();
  a->trap_state()->psr = 0x10;   // Z clear
  a->trap_state()->pc = 0x1000;
  // VADDEQ: condition valid, EQ.
  EXPECT_EQ(trap(a, 0x1f00000a), 1);
  EXPECT_EQ(a->trap_state()->pc, 0x1004u);
  EXPECT_EQ(a->fpu_state(), nullptr);
  EXPECT_TRUE(fake_fpu.trapped);

  a->trap_state()->psr = 0x10 | Z;
  EXPECT_EQ(trap(a, 0x1f00000a), 1);
  EXPECT_NE(a->fpu_state(), nullptr);
  EXPECT_EQ(a->trap_state()->pc, 0x1004u);
}

// Stepping over an instruction of a Thumb IT block moves the block on, so
// the next instruction runs under its own condition.
TEST_F(Thread_fpu_test, skipped_instruction_in_an_it_block_moves_the_block_on)
{
  Thread *a = make_thread();
  Trap_state *ts = a->trap_state();
  // ITE EQ at its first instruction (IT state 0x0c), Z clear, Thumb.
  ts->psr = 0x30 | (0x3u << 10);
  ts->pc = 0x1000;
  EXPECT_EQ(trap(a, 0x1f00000a), 1);  // EQ, valid
  EXPECT_EQ(ts->pc, 0x1004u);
  // Now at the NE instruction: IT state 0x18.
  EXPECT_EQ(ts->psr, 0x30 | (0x6u << 10));
  EXPECT_EQ(a->fpu_state(), nullptr);
}

// A thread that cannot have the unit gets the FP-access syndrome for its
// handler; the owner keeps the unit and its registers, nothing is charged.
TEST_F(Thread_fpu_test, refused_access_leaves_the_owner_and_the_quota_alone)
{
  struct Case
  {
    char const *what;
    Mword quota_room;
    Mword state;
    Mword hsr;
    Mword err;
  };
  Case const cases[] = {
    { "quota without room", 8, 0, 0x1fe0000a, 0x1fe0000a },
    { "quota one byte short", 0, 0, 0x1ff0000b, 0x1ff0000a },
    { "vCPU with its FPU disabled", 0x10000, Thread_vcpu_fpu_disabled, 0x1ee00020, 0x1fe0002a },
  };
  Thread *owner = make_thread();
  ASSERT_EQ(trap(owner), 1);
  load_pattern(0x0e);
  for (Case const &c : cases)
    {
      Limited_quota q(c.quota_room ? c.quota_room : elem() - 1);
      Thread *t = make_thread(&q);
      t->state_add(c.state);
      switch_to(t);
      EXPECT_EQ(trap(t, c.hsr), 0) << c.what;
      EXPECT_EQ(t->trap_state()->error_code, c.err) << c.what;
      EXPECT_EQ(q.used(), 0u) << c.what;
      EXPECT_EQ(t->fpu_state(), nullptr) << c.what;
      EXPECT_FALSE(t->state() & Thread_fpu_owner) << c.what;
      EXPECT_EQ(Fpu::fpu(0).owner, owner) << c.what;
      EXPECT_TRUE(fake_fpu.trapped) << c.what;
      switch_to(owner);
      EXPECT_TRUE(unit_holds(0x0e)) << c.what;
    }
  EXPECT_EQ(fake_fpu.saves, 0u);
}

// An owner whose access was closed (a message took its registers' place)
// gets the unit opened again, nothing moved.
TEST_F(Thread_fpu_test, owner_trapping_gets_the_unit_opened)
{
  Thread *a = make_thread();
  ASSERT_EQ(trap(a), 1);
  load_pattern(0xa);
  Fpu::disable();
  EXPECT_EQ(trap(a), 1);
  EXPECT_FALSE(fake_fpu.trapped);
  EXPECT_TRUE(unit_holds(0xa));
  EXPECT_EQ(fake_fpu.restores, 1u);
}

// With the unit on, an instruction that traps all the same is undefined
// but for the ID-register reads the kernel makes for user mode.
TEST_F(Thread_fpu_test, unit_on_emulates_fpsid_reads_only)
{
  struct Case
  {
    Mword insn;
    Mword Trap_state::*reg;   // the register the read goes to, null for a refusal
    int r;                    // or the index into r
  };
  Case const cases[] = {
    { 0xeef03a10, nullptr, 3 },              // vmrs r3, fpsid
    { 0x0ef0ca10, nullptr, 12 },             // vmrseq r12, fpsid
    { 0xeef0da10, &Trap_state::usp, -1 },    // vmrs sp, fpsid
    { 0xeef0ea10, &Trap_state::ulr, -1 },    // vmrs lr, fpsid
  };
  Thread *a = make_thread();
  ASSERT_EQ(trap(a), 1);
  Trap_state *ts = a->trap_state();
  ts->psr = 0x10 | Z;
  for (Case const &c : cases)
    {
      ts->pc = 0x2000;
      ts->error_code = 0;
      EXPECT_EQ(a->switch_fpu(c.insn, ts), 1) << std::hex << c.insn;
      Mword const got = c.reg ? ts->*c.reg : ts->r[c.r];
      EXPECT_EQ(got, Mword(Fpsid)) << std::hex << c.insn;
      EXPECT_EQ(ts->pc, 0x2004u);
      if (c.reg)
        ts->*c.reg = 0;
      else
        ts->r[c.r] = 0;
    }

  Mword const refused[] = {
    0xeef0fa10,   // vmrs pc, fpsid: the pc is no register for it
    0xeef85a10,   // vmrs r5, fpexc
    0xee300b01,   // vadd.f64 d0, d0, d1 with the unit on: really undefined
  };
  for (Mword insn : refused)
    {
      ts->pc = 0x2000;
      ts->error_code = 0x02001234;
      EXPECT_EQ(a->switch_fpu(insn, ts), 0) << std::hex << insn;
      EXPECT_EQ(ts->error_code, 0x02001234u) << "class 0 for the handler";
      EXPECT_EQ(ts->pc, 0x2000u);
      EXPECT_EQ(ts->r[5], 0u);
    }
  // A thread without the unit takes it first; the read then runs again.
  Thread *b = make_thread();
  switch_to(b);
  b->trap_state()->error_code = 0;
  EXPECT_EQ(b->switch_fpu(0xeef03a10, b->trap_state()), 1);
  EXPECT_EQ(Fpu::fpu(0).owner, b);
  EXPECT_EQ(b->trap_state()->r[3], 0u);
  EXPECT_EQ(b->trap_state()->pc, 0u);
}

TEST_F(Thread_fpu_test, giving_up_saves_the_registers_and_traps_access)
{
  Thread *a = make_thread(), *b = make_thread();
  ASSERT_EQ(trap(a), 1);
  load_pattern(0xa);
  a->give_up_fpu();
  EXPECT_TRUE(state_holds(a->fpu_state(), 0xa));
  EXPECT_EQ(Fpu::fpu(0).owner, nullptr);
  EXPECT_FALSE(a->state() & Thread_fpu_owner);
  EXPECT_TRUE(fake_fpu.trapped);
  a->give_up_fpu();
  EXPECT_EQ(fake_fpu.saves, 1u);

  // Given up while another thread runs: the unit is opened for the save
  // and closed again behind it.
  ASSERT_EQ(trap(a), 1);
  EXPECT_TRUE(unit_holds(0xa));
  load_pattern(0xa2);
  switch_to(b);
  a->give_up_fpu();
  EXPECT_TRUE(state_holds(a->fpu_state(), 0xa2));
  EXPECT_TRUE(fake_fpu.trapped);
  ASSERT_EQ(trap(b), 1);
  EXPECT_EQ(fake_fpu.saves, 2u) << "no owner left to save";
}

// The end of a thread: the unit given up, its state freed and the charge
// for it back in the quota.
TEST_F(Thread_fpu_test, a_thread_that_ends_gives_its_state_back)
{
  Limited_quota q(Context::Size + 0x1000);
  ASSERT_TRUE(q.alloc(Context::Size));   // the thread's block, as its creation charges it
  Thread *a = make_thread(&q);
  ASSERT_EQ(trap(a), 1);
  EXPECT_EQ(q.used(), Context::Size + elem());
  a->give_up_fpu();
  threads.erase(threads.begin());
  a->~Thread();
  EXPECT_EQ(q.used(), 0u);
}

}
