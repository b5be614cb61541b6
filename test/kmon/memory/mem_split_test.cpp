// The page-by-page copy of the debugger's memory access over a made-up
// space whose pages lie apart and in any order, some of them missing.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "kmon/kmon_mem.h"

namespace {

enum : Address { Page = 0x1000 };

// Virtual page number -> its own host buffer; a write is logged.
struct Fake_space
{
  // Each page has a buffer of its own, so pages next to each other in the made-up space are not so
  // in the host. A copy that ran past a page's end would not reach the next page.
  std::map<Address, std::vector<unsigned char>> pages;
  std::vector<std::pair<Address, Mword>> accesses;
  std::vector<Mword> synced;

  void add(Address page_va, unsigned char fill)
  {
    pages[page_va / Page].assign(Page, fill);
  }
};

// The access callbacks are plain functions without a context argument, so they find the current
// space here.
Fake_space *space;

void *fake_access(Task *, Address a, bool, Mword len)
{
  // Logged before the lookup, so accesses to missing pages count too.
  space->accesses.emplace_back(a, len);
  auto p = space->pages.find(a / Page);
  if (p == space->pages.end())
    return nullptr;
  EXPECT_LE((a % Page) + len, Page) << "an access crosses its page";
  return p->second.data() + a % Page;
}

int fake_move(void *mem, void *buf, Mword len, bool write)
{
  if (write)
    {
      std::memcpy(mem, buf, len);
      // One entry for each part written, which shows how a write was divided.
      space->synced.push_back(len);
    }
  else
    std::memcpy(buf, mem, len);
  return 0;
}

// Memory that does not answer (an address no device decodes).
int failing_move(void *, void *, Mword, bool) { return -1; }

class Copy_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // s is new for each test. Pages 0x10 and 0x11 are neighbours, 0x12 is missing, and 0xfffff is
    // the last page of the address space.
    space = &s;
    s.add(0x10000, 0x11);
    s.add(0x11000, 0x22);
    s.add(0xfffff000, 0x33);
  }
  Fake_space s;
};

TEST_F(Copy_test, EightBytesAcrossAPageBoundaryComeFromBothPages)
{
  std::memcpy(&s.pages[0x10][Page - 4], "\x01\x02\x03\x04", 4);
  std::memcpy(&s.pages[0x11][0], "\x05\x06\x07\x08", 4);
  unsigned char buf[8];
  ASSERT_EQ(dbg_copy_pages(nullptr, 0x10ffc, buf, 8, false, fake_access, fake_move), 0);
  EXPECT_EQ(std::memcmp(buf, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
  ASSERT_EQ(s.accesses.size(), 2u);
  // 0x1000 - 0xffc leaves four bytes in the first page, and the rest starts at 0x11000.
  EXPECT_EQ(s.accesses[0], std::make_pair(Address(0x10ffc), Mword(4)));
  EXPECT_EQ(s.accesses[1], std::make_pair(Address(0x11000), Mword(4)));
}

TEST_F(Copy_test, AWriteAcrossTheBoundaryLandsInBothPagesAndIsSyncedPerPart)
{
  unsigned char const in[8] = { 9, 8, 7, 6, 5, 4, 3, 2 };
  // From 0x10ffa, six bytes fit before the boundary and two follow it. The cast is needed because
  // one buffer parameter serves both directions; a write only reads from it.
  ASSERT_EQ(dbg_copy_pages(nullptr, 0x10ffa, const_cast<unsigned char *>(in), 8, true, fake_access,
                           fake_move), 0);
  EXPECT_EQ(std::memcmp(&s.pages[0x10][Page - 6], in, 6), 0);
  EXPECT_EQ(std::memcmp(&s.pages[0x11][0], in + 6, 2), 0);
  EXPECT_EQ(s.synced, (std::vector<Mword>{ 6, 2 }));
}

TEST_F(Copy_test, FailuresAndEdges)
{
  // 0xfffffffc plus 4 is exactly 2^32, which is 0 in 32 bits, so an end address of 0 must not be
  // taken for an overflow. With length 8 the copy really would pass the top, and it fails.
  struct Case
  {
    Address a;
    Mword len;
    int result;
    char const *why;
  } const cases[] = {
    { 0x10000, 0x2000, 0, "two whole pages" },
    { 0x11ffc, 8, -1, "the second page is not mapped" },
    { 0x20000, 4, -1, "no page at all" },
    { 0xfffffffc, 4, 0, "the last word of the address space" },
    { 0xfffffffc, 8, -1, "past the top: no wrap to address 0" },
    { 0x10000, 0, 0, "nothing to copy" },
  };
  for (Case const &c : cases)
    {
      // The extra byte gives the case of length 0 a real buffer as well.
      std::vector<unsigned char> buf(c.len + 1);
      EXPECT_EQ(dbg_copy_pages(nullptr, c.a, buf.data(), c.len, false, fake_access, fake_move), c.result)
        << c.why;
    }
}

TEST_F(Copy_test, MemoryThatDoesNotAnswerFailsTheCopy)
{
  Mword v;
  // The page is mapped, so the access succeeds and the -1 can only come from the move function.
  EXPECT_EQ(dbg_copy_pages(nullptr, 0x10000, &v, 4, false, fake_access, failing_move), -1);
}

TEST_F(Copy_test, AFailedSecondPartLeavesTheFirstWrittenButReportsTheFailure)
{
  Mword const v = 0xdeadbeef;
  unsigned char const before = s.pages[0x11][Page - 1];
  // Two bytes fit before 0x12000, which is missing. The page's last byte changes from 0x22 to
  // 0xbe, the second byte of 0xdeadbeef in memory, and is not restored when the second part fails.
  EXPECT_EQ(dbg_copy_pages(nullptr, 0x11ffe, const_cast<Mword *>(&v), 4, true, fake_access, fake_move), -1);
  EXPECT_NE(s.pages[0x11][Page - 1], before) << "the part up to the boundary was written";
}

}
