/*
 * Checks the per-CPU copies of a section of variables and the constructors that fill them. The
 * test supplies the section itself through per_cpu_section(). A CPU's copy must be allocated
 * before constructors run for it, and each variable is then reached by adding that CPU's offset to
 * its address in the section. Constructors registered before mark_early_ctors_done() form the
 * early group, later ones the late group. The state is global, so it is reset before each test.
 */
#include "kern/per_cpu_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "../kmem_alloc/kmem_test_heap.h"
#include "kernel_shim.h"

namespace {

// The test's per-CPU section: two variables with initial values.
struct Section
{
  Mword counter;
  Mword ready;
  char pad[56];
};
// The values are not zero so that CPU 0, which uses the section in place, can be told from a copy,
// which starts zeroed.
Section section = {7, 1, {}};

}

// Outside the unnamed namespace, because the code under test has to link to it.
Per_cpu_section per_cpu_section()
{
  return Per_cpu_section{reinterpret_cast<char *>(&section), sizeof(section)};
}

namespace {

std::vector<std::pair<void *, Cpu_number>> calls;

void record_ctor(void *obj, Cpu_number cpu)
{
  calls.emplace_back(obj, cpu);
  // Constructors add the CPU's offset themselves.
  Per_cpu_data::cpu_copy(*static_cast<Mword *>(obj), cpu) = 100 + cpu;
}

struct Per_cpu_test : testing::Test
{
  Kmem_test::Booted booted{128 << 20};
  void SetUp() override { Per_cpu_data::reset(); }
};

TEST_F(Per_cpu_test, AllocationTable)
{
  // CPU numbers run from 0 to 16. Each succeeds once and a second request is refused, as are 17
  // and the largest 32-bit number, which must not slip through as a negative index.
  struct { Cpu_number cpu; bool ok; } const steps[] = {
    {0, true}, {5, true}, {5, false}, {0, false}, {16, true}, {16, false}, {17, false},
    {0xffffffff, false},
  };
  for (auto const &s : steps)
    EXPECT_EQ(Per_cpu_data::alloc(s.cpu), s.ok) << s.cpu;
  EXPECT_EQ(Per_cpu_data::offset(0), 0);
  EXPECT_EQ(Per_cpu_data::offset(1), Per_cpu_data::No_offset);
  EXPECT_TRUE(Per_cpu_data::valid(5));
  EXPECT_FALSE(Per_cpu_data::valid(17));
}

TEST_F(Per_cpu_test, CopiesStartZeroedAndStayUntouchedBySecondAlloc)
{
  Mword const before = booted->avail();
  ASSERT_TRUE(Per_cpu_data::alloc(0));
  EXPECT_EQ(booted->avail(), before);  // CPU 0 uses the section in place
  ASSERT_TRUE(Per_cpu_data::alloc(3));
  // The section is far smaller, but a copy takes a block of 1024 bytes from the heap.
  EXPECT_EQ(booted->avail(), before - 1024);
  EXPECT_EQ(Per_cpu_data::cpu_copy(section.counter, 0), 7u);
  EXPECT_EQ(Per_cpu_data::cpu_copy(section.counter, 3), 0u);
  EXPECT_EQ(Per_cpu_data::cpu_copy(section.ready, 3), 0u);
  Per_cpu_data::cpu_copy(section.counter, 3) = 42;
  EXPECT_FALSE(Per_cpu_data::alloc(3));
  EXPECT_EQ(Per_cpu_data::cpu_copy(section.counter, 3), 42u);
  EXPECT_EQ(section.counter, 7u);
}

TEST_F(Per_cpu_test, NoMemoryMeansNoCopy)
{
  std::vector<void *> blocks;
  testing::internal::CaptureStdout();
  while (void *b = booted->alloc(1024))
    blocks.push_back(b);
  EXPECT_FALSE(Per_cpu_data::alloc(2));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Per_cpu_data::offset(2), Per_cpu_data::No_offset);
  // One block is enough for the retry, which also shows that the failed attempt did not leave CPU
  // 2 marked as allocated.
  booted->free(1024, blocks.back());
  EXPECT_TRUE(Per_cpu_data::alloc(2));
}

// Registration fills 27 slots in order; the early ones run before a CPU's
// kernel thread, the later ones in it; the 28th registration panics.
TEST_F(Per_cpu_test, ConstructorsSplitEarlyAndLateAndHaveALimit)
{
  ASSERT_TRUE(Per_cpu_data::alloc(0));
  ASSERT_TRUE(Per_cpu_data::alloc(1));
  static Mword objects[Per_cpu_data::Max_ctors];
  static Mword *const var = &section.counter;
  // The slots get var, objects[1] and objects[2]; objects[0] is kept for the registration that
  // must fail.
  for (unsigned i = 0; i < 3; ++i)
    Per_cpu_data::register_ctor(record_ctor, i == 0 ? var : &objects[i]);
  Per_cpu_data::mark_early_ctors_done();
  Per_cpu_data::register_ctor(record_ctor, &objects[3]);

  calls.clear();
  Per_cpu_data::run_ctors(1, true);
  EXPECT_EQ(calls, (std::vector<std::pair<void *, Cpu_number>>{
                     {var, 1}, {&objects[1], 1}, {&objects[2], 1}}));
  EXPECT_EQ(Per_cpu_data::cpu_copy(section.counter, 1), 101u);
  EXPECT_EQ(section.counter, 7u);  // CPU 0's copy is never touched by them

  calls.clear();
  Per_cpu_data::run_ctors(1, false);
  EXPECT_EQ(calls, (std::vector<std::pair<void *, Cpu_number>>{{&objects[3], 1}}));

  // The extra copy gets all of them, the early ones first.
  ASSERT_TRUE(Per_cpu_data::alloc(16));
  calls.clear();
  Per_cpu_data::run_all_ctors(16);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls.front().first, var);
  EXPECT_EQ(calls.back().first, &objects[3]);

  // Four slots are taken, so this fills the remaining 23 of the 27.
  for (unsigned i = 4; i < Per_cpu_data::Max_ctors; ++i)
    Per_cpu_data::register_ctor(record_ctor, &objects[i]);
  try
    {
      Per_cpu_data::register_ctor(record_ctor, &objects[0]);
      FAIL() << "a 28th constructor was accepted";
    }
  catch (Kernel_panic const &p)
    {
      EXPECT_STREQ(p.what(), "out of per_cpu_ctor_space");
    }
}

}
