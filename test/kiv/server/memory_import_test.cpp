// The memory import against a fake root pager: the blocks of every order
// it has, largest first; the page at 0; answers that are no block; and the
// range the page array covers, boot modules included.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "boot_kip.h"
#include "fake_kernel.h"
#include "memory_import.h"

namespace {

using Kiv::Addr;

enum : unsigned { Pager_slot = 4 };

// Takes what the import frees, without touching the memory.
struct Recorder
{
  void free(Addr start, Addr size, bool initial)
  {
    EXPECT_TRUE(initial);
    freed.push_back({ start, size });
    sum += size;
  }
  Addr total() const { return sum; }

  std::vector<std::pair<Addr, Addr>> freed;
  Addr sum = 0;
};

// What the pager answers per order: an address, or a reply without an item.
struct Answer
{
  Addr address;
  bool item = true;
};

class Import : public Fake_kernel_test
{
protected:
  void SetUp() override
  {
    Fake_kernel_test::SetUp();
    k.objects[Pager_slot] = [this](Fake::Call const &c, q7_utcb *u) {
      unsigned const order = (c.mr(1) >> 6) & 0x3f;
      EXPECT_EQ(c.mr(0), 0xffffff90u);
      EXPECT_EQ(c.utcb.br[2], (63u << 6) | 0x17);
      auto &q = answers[order];
      if (q.empty())
        return Fake::Reply{ q7_msgtag(-12, 0, 0, 0) };
      Answer const a = q.front();
      q.pop_front();
      u->mr[0] = a.address | 0x38;
      u->mr[1] = a.address | order << 6 | 0x17;
      return Fake::Reply{ q7_msgtag(0, 2, a.item ? 1 : 0, 0) };
    };
  }

  Kiv::Memory_range run(Kiv::Memory_range start = {})
  {
    testing::internal::CaptureStdout();
    Kiv::Memory_range const r = Kiv::find_memory(boot.view(), rec, start, u);
    printed = testing::internal::GetCapturedStdout();
    return r;
  }

  std::map<unsigned, std::deque<Answer>> answers;
  Boot_kip boot;
  Recorder rec;
  std::string printed;
};

TEST_F(Import, every_order_from_the_largest_down_until_the_pager_has_none)
{
  boot.set_descs({});
  answers[21] = { { 0x80200000 }, { 0x80400000 } };
  answers[12] = { { 0x80001000 } };
  Kiv::Memory_range const r = run();
  EXPECT_EQ(rec.freed, (std::vector<std::pair<Addr, Addr>>{
                         { 0x80200000, 0x200000 }, { 0x80400000, 0x200000 }, { 0x80001000, 0x1000 } }));
  EXPECT_EQ(r.min, 0x80001000u);
  EXPECT_EQ(r.max, 0x80600000u);
  EXPECT_EQ(printed, "KIV: found 4100 KByte free memory\nKIV: found RAM from 80001000 to 80600000\n");
  // One failing request per order ends it: 19 orders, three blocks.
  EXPECT_EQ(k.calls_to(Pager_slot).size(), 19u + 3u);
}

TEST_F(Import, the_page_at_0_never_enters_the_allocator)
{
  boot.set_descs({});
  answers[16] = { { 0 } };
  answers[12] = { { 0 }, { 0x3000 } };
  Kiv::Memory_range const r = run();
  EXPECT_EQ(rec.freed, (std::vector<std::pair<Addr, Addr>>{ { 0x1000, 0xf000 }, { 0x3000, 0x1000 } }));
  EXPECT_EQ(r.min, 0x1000u);
  EXPECT_EQ(r.max, 0x10000u);
}

TEST_F(Import, answers_that_are_no_block_end_their_order_and_free_nothing)
{
  boot.set_descs({});
  answers[20] = { { 0x80100000, false }, { 0x80200000 } };   // no item: the order ends
  answers[14] = { { 0x80101000 } };                            // misaligned
  answers[13] = { { 0xffffe000 } };                            // reaches the end
  answers[12] = { { 0x80000000 } };
  run();
  EXPECT_EQ(rec.freed, (std::vector<std::pair<Addr, Addr>>{ { 0x80000000, 0x1000 } }));
}

TEST_F(Import, the_range_covers_the_pre_start_heap_and_the_boot_modules)
{
  boot.set_descs({ { 0x80600000, 0x8061ffff, 14, 7 }, { 0x70000000, 0x70000fff, 14, 7, true },
                   { 0xa0000000, 0xa00003ff, 1 } });
  answers[21] = { { 0x80200000 } };
  Kiv::Memory_range prestart;
  prestart.add(0x80100000, 0x80104000);
  Kiv::Memory_range const r = run(prestart);
  EXPECT_EQ(r.min, 0x80100000u);
  EXPECT_EQ(r.max, 0x80620000u);
}

TEST_F(Import, no_memory_at_all_stops_the_root_task)
{
  boot.set_descs({});
  EXPECT_DEATH(run(), "Assertion `range.max > range.min' failed");
}

}
