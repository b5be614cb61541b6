// The scheduler object's decoding over host contexts: the CPU sets of the
// requests, Info's map of online CPUs, Idle_time's kernel-thread time, the
// one-pin interrupt-controller protocol and the error replies.

#include "kern/scheduler.h"

#include <gtest/gtest.h>

#include <vector>

#include "kern/kobject_dbg.h"
#include "sched_fixture.h"
#include "../static_kobjects/reply_tags.h"

namespace {

using namespace Reply_tags;

// Builds a Scheduler in the fixture's own storage for each test and sends it messages through
// call(), whose reply words land in out. The object is made by placement new, so TearDown must run
// its destructor by hand, and does so before the base fixture releases the CPU lock.
class Scheduler_object_test : public Sched_fixture
{
protected:
  void SetUp() override
  {
    Sched_fixture::SetUp();
    Kobject_registry::init();
    sched = new (storage) Scheduler;
  }

  void TearDown() override
  {
    sched->~Scheduler();
    Sched_fixture::TearDown();
  }

  Mword call(Mword t, std::vector<Mword> words, Unsigned8 rights = 3)
  {
    // Pads the message to 64 words, so a tag may announce more words than the case lists without a
    // read past the vector; the padding reads as zero.
    words.resize(64);
    return sched->kinvoke(nullptr, rights, t, words.data(), out);
  }

  alignas(Scheduler) unsigned char storage[sizeof(Scheduler)];
  Scheduler *sched;
  Mword out[64] = {};
};

// The low bits of mr1 are the first CPU and the bits from 24 up the granularity g: map bit n
// stands for the 2^g CPUs that begin at the rounded offset plus n * 2^g. With g = 1 and map 0x2,
// bit 1 selects CPUs 2 and 3; offset 3 is rounded down to 2. With g limited to 24, offset 5
// becomes 0 and bit 0 covers all the CPUs here.
TEST(Sched_cpu_set_test, OffsetGranularityAndMapSelectCpus)
{
  struct
  {
    char const *what;
    Mword mr1, mr2;
    std::vector<Cpu_number> in;
    std::vector<Cpu_number> out;
  } const cases[] = {
    { "one bit per CPU", 0, 0x5, { 0, 2 }, { 1, 3, 15 } },
    { "offset 4", 4, 0x3, { 4, 5 }, { 0, 3, 6 } },
    { "pairs of CPUs", 1u << 24, 0x2, { 2, 3 }, { 0, 1, 4 } },
    { "offset rounded down to the granularity", (1u << 24) | 3, 0x1, { 2, 3 }, { 1, 4 } },
    { "granularity above 24 counts as 24", (30u << 24) | 5, 0x1, { 0, 15 }, {} },
    { "the map's last bit", 0, 0x80000000, {}, { 0, 15 } },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      Sched_cpu_set const s = Sched_cpu_set::of(c.mr1, c.mr2);
      for (Cpu_number cpu : c.in)
        EXPECT_TRUE(s.contains(cpu)) << cpu;
      for (Cpu_number cpu : c.out)
        EXPECT_FALSE(s.contains(cpu)) << cpu;
    }
}

// Bit n of the returned map is set when at least one CPU of its group is online. With 0, 3 and 5
// online, offset 0 gives bits 0, 3 and 5, which is 0x29; offset 2 shifts them to bits 1 and 3,
// 0xa; in pairs, {2,3} counts although CPU 2 is offline, so the map is 0x7.
TEST_F(Scheduler_object_test, InfoMapsTheOnlineCpusOfTheSet)
{
  set_cpu_online(0, true);
  EXPECT_EQ(call(tag(-14, 2), { Scheduler::Op_info, 0 }), tag(0, 3));
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 16u);
  EXPECT_EQ(out[2], 2u);

  set_cpu_online(3, true);
  set_cpu_online(5, true);
  struct
  {
    Mword mr1, map;
  } const cases[] = {
    { 0, 0x29 },
    { 2, 0xa },
    { 1u << 24, 0x7 },       // pairs: {0,1} {2,3} {4,5}
    { 15, 0 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.mr1);
      EXPECT_EQ(call(tag(-14, 2), { Scheduler::Op_info, c.mr1 }), tag(0, 3));
      EXPECT_EQ(out[0], c.map);
    }
}

// The time comes back as two words, low half first: 0x123456789 gives 0x23456789 and 0x1. Only one
// kernel thread's time is returned, not a sum over the set.
TEST_F(Scheduler_object_test, IdleTimeIsTheFirstOnlineKernelThreadsTime)
{
  set_cpu_online(0, true);
  kernel_thread->charge_time(0x123456789ull);
  Test_context *kt2 = make(0, 2);
  kt2->charge_time(77);
  Context::kernel_context.cpu(2) = kt2;
  set_cpu_online(2, true);

  EXPECT_EQ(call(tag(-14, 3), { Scheduler::Op_idle_time, 0, 1 }), tag(0, 2));
  EXPECT_EQ(out[0], 0x23456789u);
  EXPECT_EQ(out[1], 0x1u);

  // Map 0x6 names CPUs 1 and 2; CPU 1 is offline, so the time is that of CPU 2.
  EXPECT_EQ(call(tag(-14, 3), { Scheduler::Op_idle_time, 0, 0x6 }), tag(0, 2));
  EXPECT_EQ(out[0], 77u);
  // CPU 1 is offline: its group is passed over for the next.
  EXPECT_EQ(call(tag(-14, 3), { Scheduler::Op_idle_time, 1, 0x3 }), tag(0, 2));
  EXPECT_EQ(out[0], 77u);
  EXPECT_EQ(call(tag(-14, 3), { Scheduler::Op_idle_time, 1u << 24, 0x2 }), tag(0, 2));
  EXPECT_EQ(out[0], 77u);
}

// The record starts after the opcode, at word 1, and what the message does not supply is filled
// with zero. Type -1, in word 3, marks the longer form, whose word 4 is the record's size in
// bytes: 24 bytes are words 1 to 6 and fit a seven-word message, while 28 would need an eighth
// word.
TEST(Sched_params_test, TheRecordIsCopiedAndChecked)
{
  struct
  {
    char const *what;
    Mword tag;
    std::vector<Mword> words;
    Mword reply;
    std::vector<Mword> params;
  } const cases[] = {
    { "legacy form", tag(-14, 5), { 1, 0, 1, 20, 1000 }, Ok, { 0, 1, 20, 1000, 0, 0 } },
    { "legacy form, item words not copied", tag(-14, 5, 1), { 1, 0, 1, 20, 1000, 8, 0x30 }, Ok,
      { 0, 1, 20, 1000, 0, 0 } },
    { "fixed-priority form", tag(-14, 7), { 1, 0, 1, Mword(-1), 24, 500, 0x10030 }, Ok,
      { 0, 1, Mword(-1), 24, 500, 0x10030 } },
    { "more words than the record", tag(-14, 9), { 1, 0, 1, Mword(-1), 24, 500, 30, 7, 7 }, Ok,
      { 0, 1, Mword(-1), 24, 500, 30 } },
    { "type 0", tag(-14, 5), { 1, 0, 1, 0, 1000 }, Invalid, {} },
    { "type -2", tag(-14, 5), { 1, 0, 1, Mword(-2), 24 }, Range, {} },
    { "fixed priority 0", tag(-14, 7), { 1, 0, 1, Mword(-1), 24, 500, 0 }, Invalid, {} },
    { "record shorter than 24 bytes", tag(-14, 7), { 1, 0, 1, Mword(-1), 20, 500, 30 }, Invalid, {} },
    { "record longer than the message", tag(-14, 7), { 1, 0, 1, Mword(-1), 28, 500, 30 }, Invalid,
      {} },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      std::vector<Mword> in = c.words;
      in.resize(64);
      Mword params[Sched_context::Param_words];
      EXPECT_EQ(Scheduler::sched_params(c.tag, in.data(), params), c.reply);
      // A rejected record may leave params unset, so they are compared only where the case expects
      // a copy.
      if (!c.params.empty())
        {
          EXPECT_EQ(std::vector<Mword>(params, params + Sched_context::Param_words), c.params);
        }
    }
}

// CPUs 0, 2 and 3 are online. Set 0xd holds all three, so home 2 wins; 0x9 holds 0 and 3, so the
// caller on 0 is taken; 0xc holds neither home 1 nor caller 0, which leaves 2 as the lowest
// online. Cpu_invalid is the answer when the set has no online CPU.
TEST_F(Scheduler_object_test, RunThreadPicksHomeThenCallerThenLowestOnlineCpu)
{
  set_cpu_online(0, true);
  set_cpu_online(2, true);
  set_cpu_online(3, true);
  struct
  {
    char const *what;
    Mword mr1, mr2;
    Cpu_number home, caller, cpu;
  } const cases[] = {
    { "home online and in the set", 0, 0xd, 2, 0, 2 },
    { "home not in the set: the caller", 0, 0x9, 2, 0, 0 },
    { "home offline: the caller", 0, 0x3, 1, 0, 0 },
    { "no home yet: the caller", 0, 0x1, Cpu_invalid, 0, 0 },
    { "neither: the lowest online", 0, 0xc, 1, 0, 2 },
    { "pairs from CPU 2", 1u << 24 | 2, 0x1, Cpu_invalid, 0, 2 },
    { "an offline set", 4, 0xff, Cpu_invalid, 0, Cpu_invalid },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(Scheduler::target_cpu(Sched_cpu_set::of(c.mr1, c.mr2), c.home, c.caller), c.cpu);
    }
}

// Length checks count two words for an item: 62 words and 2 items make 66, more than the 64 a
// message holds. Rights bit 1 is required for running a thread but not for info, which succeeds
// without it. A start past the last CPU is Range for info but Invalid for idle time.
TEST_F(Scheduler_object_test, BadRequestsGetTheirErrorReplies)
{
  set_cpu_online(0, true);
  struct
  {
    char const *what;
    Mword tag;
    std::vector<Mword> words;
    Mword reply;
    Unsigned8 rights = 3;
  } const cases[] = {
    { "no words", tag(-14, 0), {}, Too_short },
    { "run thread without rights bit 1", tag(-14, 5, 1), { 1, 0, 1, 20, 1000, 0, 0 }, No_right, 1 },
    { "info without it", tag(-14, 2), { 0, 0 }, tag(0, 3), 1 },
    { "wrong label", tag(-13, 2), { 0, 0 }, No_protocol },
    { "label 0", tag(0, 2), { 0, 0 }, No_protocol },
    { "info with one word", tag(-14, 1), { 0 }, Too_short },
    { "info too long", tag(-14, 62, 2), { 0, 0 }, Too_short },
    { "info past the last CPU", tag(-14, 2), { 0, 16 }, Range },
    { "idle time with two words", tag(-14, 2), { 2, 0 }, Too_short },
    { "idle time too long", tag(-14, 61, 3), { 2, 0, 1 }, Too_short },
    { "idle time of an offline set", tag(-14, 3), { 2, 1, 0xfe }, Invalid },
    { "idle time with an empty map", tag(-14, 3), { 2, 0, 0 }, Invalid },
    { "idle time past the last CPU", tag(-14, 3), { 2, 16, 1 }, Invalid },
    { "opcode 3", tag(-14, 1), { 3 }, No_opcode },
    { "icu info", tag(-1, 1), { 2 }, tag(0, 3) },
    { "icu bind with an empty item", tag(-1, 2, 1), { 0, 0, 0, 0x30 }, Invalid },
    { "icu opcode 7", tag(-1, 1), { 7 }, No_opcode },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(call(c.tag, c.words, c.rights), c.reply);
    }
}

}

// Run_thread needs threads named by capabilities: its pieces are tested
// above and the whole on the board.
Mword Scheduler::run_thread(Mword, Mword *) { return 0; }
