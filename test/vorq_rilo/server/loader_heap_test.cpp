// The loader's heap over a fake loader: when it is made, what it hands
// out, and each failure by its report.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "loader_heap.h"

namespace {

constexpr std::uint32_t Image = 0xb0000000;
// The heap begins 0x100000 bytes behind the image address given to the constructor.
constexpr std::uint32_t Start = 0xb0100000;
constexpr std::uintptr_t Failed = Rilo::Loader_heap::Failed;

// Each step of making the heap has its own result, so a test can let one fail while the steps
// before it succeed. Reports are appended to one string, so a second, unwanted line would also be
// seen.
struct Fake_loader : Rilo::Heap_backend
{
  long cap_result = 0x40;
  long ds_result = 0;
  long attach_result = 0;
  int attaches = 0;
  std::vector<long> freed;
  std::string reports;
  std::uint32_t attached_at = 0, attached_size = 0;
  // A copy is kept as a string, so it does not depend on how long the caller's name lives.
  std::string attached_name;

  long alloc_cap() override { return cap_result; }
  void free_cap(long cap) override { freed.push_back(cap); }
  long alloc_ds(long, std::uint32_t) override { return ds_result; }
  long attach(std::uint32_t address, std::uint32_t size, long, char const *name) override
  {
    ++attaches;
    attached_at = address;
    attached_size = size;
    attached_name = name;
    return attach_result;
  }
  void report(char const *line) override { reports += line; }
};

}

TEST(Loader_heap, is_made_behind_the_image_on_the_first_allocation)
{
  Fake_loader loader;
  Rilo::Loader_heap heap(loader, Image);
  // Before the heap exists, a zero or negative request has nothing to move: it answers 0 and must
  // not create the heap.
  EXPECT_EQ(0u, heap.more_core(0));
  EXPECT_EQ(0u, heap.more_core(-16));
  EXPECT_EQ(0, loader.attaches);

  EXPECT_EQ(Start, heap.more_core(64));
  EXPECT_EQ(1, loader.attaches);
  EXPECT_EQ(Start, loader.attached_at);
  EXPECT_EQ(0x40000u, loader.attached_size);
  EXPECT_EQ("[rilo-heap]", loader.attached_name);
  // more_core returns the break as it was before the request, so 0 asks for the current one.
  EXPECT_EQ(Start + 64, heap.more_core(0));
  EXPECT_EQ(Start + 64, heap.more_core(16));
  EXPECT_EQ(1, loader.attaches);
  EXPECT_EQ("", loader.reports);
}

// Start-up makes the heap before it copies the root task's regions, so
// that the copy knows it.
TEST(Loader_heap, can_be_made_before_any_allocation)
{
  Fake_loader loader;
  Rilo::Loader_heap heap(loader, Image);
  EXPECT_EQ(0, heap.create());
  EXPECT_TRUE(heap.exists());
  EXPECT_EQ(Start, heap.more_core(0));
  // A second create() succeeds without attaching again, so callers need not ask exists() first.
  EXPECT_EQ(0, heap.create());
  EXPECT_EQ(1, loader.attaches);
}

TEST(Loader_heap, hands_out_exactly_its_size)
{
  Fake_loader loader;
  Rilo::Loader_heap heap(loader, Image);
  EXPECT_EQ(Start, heap.more_core(0x3fff0));
  // 0x3fff0 + 0x11 is one byte more than 0x40000. The refusal leaves the break where it was, so
  // the 0x10 bytes that remain can still be had below.
  EXPECT_EQ(Failed, heap.more_core(0x11));
  EXPECT_EQ("vorq_rilo: ERROR: more-mem(17): Cannot provide more memory. Heap_max exhausted.\n",
            loader.reports);
  EXPECT_EQ(Start + 0x3fff0, heap.more_core(0x10));
  EXPECT_EQ(Failed, heap.more_core(1));
  EXPECT_EQ(Start + 0x40000, heap.more_core(0));
}

TEST(Loader_heap, huge_request_fails_without_moving_the_break)
{
  Fake_loader loader;
  Rilo::Loader_heap heap(loader, Image);
  heap.create();
  // On 32 bits 0xb0100000 + 0x7fffffff wraps to 0x300fffff, which looks smaller than the heap's
  // end. The limit must therefore be compared with the room left and not with the sum.
  EXPECT_EQ(Failed, heap.more_core(0x7fffffff));
  EXPECT_EQ(Start, heap.more_core(0));
}

TEST(Loader_heap, break_never_goes_below_the_heap)
{
  Fake_loader loader;
  Rilo::Loader_heap heap(loader, Image);
  EXPECT_EQ(Start, heap.more_core(0x100));
  EXPECT_EQ(Start + 0x100, heap.more_core(-0x80));
  // Only 0x80 bytes are in use, so giving back 0x1000 stops at Start. The call still returns the
  // break from before.
  EXPECT_EQ(Start + 0x80, heap.more_core(-0x1000));
  EXPECT_EQ(Start, heap.more_core(0));
  EXPECT_EQ(Start, heap.more_core(-1));
  EXPECT_EQ(Start, heap.more_core(0x40000));
  // LONG_MIN has no positive counterpart in a long, so code that negates the request to compare it
  // would overflow here.
  EXPECT_EQ(Start + 0x40000, heap.more_core(LONG_MIN));
  EXPECT_EQ(Start, heap.more_core(0));
}

TEST(Loader_heap, failures_report_and_keep_no_slot)
{
  struct Case
  {
    char const *name;
    // A slot comes first, then memory, then the attach; a negative value makes its step the
    // failing one.
    long cap, ds, attach;
    char const *report;
    bool slot_freed;
  } const cases[] = {
    {"no slot", -12, 0, 0, "vorq_rilo: ERROR: more-mem(32): Failed to allocate cap.\n", false},
    {"no memory", 0x40, -12, 0, "vorq_rilo: ERROR: more-mem(32): Failed to allocate memory.\n",
     true},
    {"place taken", 0x40, 0, -17,
     "vorq_rilo: ERROR: more-mem(32): Failed to attach memory: Object exists (-17).\n", true},
    {"error without text", 0x40, 0, -3,
     "vorq_rilo: ERROR: more-mem(32): Failed to attach memory: (NULL) (-3).\n", true},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    Fake_loader loader;
    loader.cap_result = c.cap;
    loader.ds_result = c.ds;
    loader.attach_result = c.attach;
    Rilo::Loader_heap heap(loader, Image);
    EXPECT_EQ(Failed, heap.more_core(32));
    EXPECT_EQ(c.report, loader.reports);
    // The slot is given back once if it was obtained; where allocating it failed there is nothing
    // to free.
    EXPECT_EQ(c.slot_freed ? std::vector<long>{0x40} : std::vector<long>{}, loader.freed);
    EXPECT_FALSE(heap.exists());
    // After a failure the heap counts as not made, so a zero request answers 0 and not Failed.
    EXPECT_EQ(0u, heap.more_core(0));
  }
}

// The program's first thread allocates while it loads, the server thread
// for the requests it serves: no byte goes to both.
TEST(Loader_heap, two_threads_get_disjoint_memory)
{
  Fake_loader loader;
  Rilo::Loader_heap heap(loader, Image);
  // Making the heap up front leaves only the moving of the break to the race.
  heap.create();
  constexpr int Per_thread = 2000;
  // Each thread appends to its own vector, so the test needs no lock that could hide a race in the
  // heap.
  std::vector<std::uintptr_t> got[2];
  auto take = [&](std::vector<std::uintptr_t> &out, long n) {
    for (int i = 0; i < Per_thread; ++i)
      out.push_back(heap.more_core(n));
  };
  // std::thread copies its arguments; std::ref makes the results land in got.
  std::thread a(take, std::ref(got[0]), 16);
  std::thread b(take, std::ref(got[1]), 48);
  a.join();
  b.join();
  std::vector<std::pair<std::uintptr_t, long>> all;
  for (auto p : got[0])
    all.push_back({p, 16});
  for (auto p : got[1])
    all.push_back({p, 48});
  std::sort(all.begin(), all.end());
  std::uintptr_t expected = Start;
  for (auto [p, n] : all) {
    // Sorted by address, each piece must begin where the one before ended, which rules out
    // overlaps as well as gaps. Together they need 2000 * (16 + 48) = 128000 bytes of 262144, so
    // no request fails for lack of room.
    ASSERT_EQ(expected, p);
    expected += n;
  }
  EXPECT_EQ(expected, heap.more_core(0));
}
