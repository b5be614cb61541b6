// The atomics page runs in user mode unchanged: called in place and from a
// copy of the page, at its fixed offsets, from several threads at once.

#include "kern/arm/kernel_user_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Atomics
{
  Mword (*add)(Mword *, Mword);
  Mword (*cmpxchg)(Mword *, Mword, Mword);
  Mword (*xchg)(Mword *, Mword);
};

// The routines at their offsets 0x000, 0x100, 0x200 of a page.
Atomics at_offsets(char *page)
{
  return { reinterpret_cast<Mword (*)(Mword *, Mword)>(page),
           reinterpret_cast<Mword (*)(Mword *, Mword, Mword)>(page + 0x100),
           reinterpret_cast<Mword (*)(Mword *, Mword)>(page + 0x200) };
}

// A copy of the page in fresh executable memory, as a task sees it.
char *copied_page()
{
  void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  EXPECT_NE(p, MAP_FAILED);
  std::memcpy(p, user_atomics_page, 4096);
  __builtin___clear_cache(static_cast<char *>(p), static_cast<char *>(p) + 4096);
  return static_cast<char *>(p);
}

class User_atomics : public testing::TestWithParam<bool>
{
protected:
  Atomics a() { return GetParam() ? at_offsets(copied_page()) : at_offsets(user_atomics_page); }
};

TEST_P(User_atomics, ResultsOfEachRoutine)
{
  Atomics const ops = a();
  Mword w = 40;
  EXPECT_EQ(ops.add(&w, 2), 42u);
  EXPECT_EQ(w, 42u);
  EXPECT_EQ(ops.add(&w, Mword(-50)), Mword(-8));
  EXPECT_EQ(ops.cmpxchg(&w, Mword(-8), 7), 1u);
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(ops.cmpxchg(&w, 8, 9), 0u);
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(ops.xchg(&w, 0xdeadbeef), 7u);
  EXPECT_EQ(w, 0xdeadbeefu);
}

TEST_P(User_atomics, ConcurrentCallersLoseNoUpdate)
{
  Atomics const ops = a();
  Mword counter = 0, lock_word = 0, inside = 0, swaps = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i)
        {
          ops.add(&counter, 1);
          while (!ops.cmpxchg(&lock_word, 0, 1))
            ;
          ++inside;
          ops.xchg(&lock_word, 0);
          if (ops.xchg(&swaps, 1) == 0)
            ops.xchg(&swaps, 0);
        }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(counter, 80000u);
  EXPECT_EQ(inside, 80000u);
}

INSTANTIATE_TEST_SUITE_P(InPlaceAndCopied, User_atomics, testing::Bool());

TEST(User_atomics_page, SymbolsSitAtTheirOffsets)
{
  EXPECT_EQ(reinterpret_cast<Address>(user_atomics_page) % 4096, 0u);
  Address const page = reinterpret_cast<Address>(user_atomics_page);
  EXPECT_EQ(reinterpret_cast<Address>(&user_atomic_add), page);
  EXPECT_EQ(reinterpret_cast<Address>(&user_atomic_cmpxchg), page + 0x100);
  EXPECT_EQ(reinterpret_cast<Address>(&user_atomic_xchg), page + 0x200);
}

}
