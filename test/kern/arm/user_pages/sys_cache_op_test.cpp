// The page walk of system call 1 over a space with mappings of each size.

#include "kern/arm/sys_cache_op.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kern/mem_space.h"

// Lookups are all this test asks of the spaces.
namespace Mem_space_hw {
void flush_vmid(Unsigned64) {}
Address atomics_page_phys() { return 0; }
}

namespace {

// A space whose lookups come from a table of mappings.
class Scripted_space final : public Mem_space
{
public:
  struct Mapping
  {
    Address virt;
    Phys_addr phys;
    Page_order order;
  };

  Scripted_space(std::vector<Mapping> m) : Mem_space(nullptr), maps(std::move(m)) {}
  ~Scripted_space() override {}

  // Takes a page number, and the first mapping that contains it wins. The address handed back is
  // the base of the whole mapping, so the caller adds the offset: page 0x700 hits the 2-MiB entry
  // and yields 0x82000000, not 0x82100000. A miss returns 0 with the order at 12 and leaves phys
  // and attr unwritten.
  int v_lookup(Mword page, Phys_addr *phys, Page_order *order, Mword *attr) const override
  {
    Address const virt = page << 12;
    *order = 12;
    for (Mapping const &m : maps)
      if (virt >> m.order == m.virt >> m.order)
        {
          *phys = m.phys;
          *order = m.order;
          *attr = 0;
          return 1;
        }
    return 0;
  }

  std::vector<Mapping> maps;
};

// Records the operations as text.
class Recording_hw final : public Cache_op_hw
{
public:
  void clean_range(Address s, Address e) override { record("clean", s, e); }
  void clean_inv_range(Address s, Address e) override { record("clean_inv", s, e); }
  void clean_inv_all() override { log.push_back("all"); }
  void icache_inv() override { log.push_back("icache"); }

  void record(char const *what, Address s, Address e)
  {
    char buf[64];
    snprintf(buf, sizeof buf, "%s %08x-%08x", what, unsigned(s), unsigned(e));
    log.push_back(buf);
  }

  std::vector<std::string> log;
};

// Page 0x00401000 is a hole, and the pages on either side of it are not adjacent in physical
// memory.
Scripted_space space({ { 0x00400000, 0x81000000, 12 },
                       { 0x00402000, 0x81005000, 12 },
                       { 0x00600000, 0x82000000, 21 },
                       { 0x01000000, 0xd0000000, 12 } });

std::vector<std::string> run(Mword op, Address start, Address end)
{
  Recording_hw hw;
  Unsigned8 probe = 0;
  sys_cache_op(&space, &probe, op, start, end, hw);
  EXPECT_EQ(probe, 0);
  return hw.log;
}

using Log = std::vector<std::string>;

TEST(Sys_cache_op, AnUnmappedPageInTheMiddleIsSkipped)
{
  EXPECT_EQ(run(Cache_op_clean_inv, 0x00400800, 0x00402400),
            (Log{ "clean_inv 81000800-81001000", "clean_inv 81005000-81005400" }));
}

TEST(Sys_cache_op, AStartInsideABlockReachesOnlyToTheBlocksEnd)
{
  EXPECT_EQ(run(Cache_op_clean, 0x00700000, 0x00900000), (Log{ "clean 82100000-82200000" }));
  EXPECT_EQ(run(Cache_op_coherent, 0x00700000, 0x00700040),
            (Log{ "clean 82100000-82100040", "icache" }));
}

TEST(Sys_cache_op, EmptyAndReversedRanges)
{
  // An empty range does nothing at all for these numbers, so operation 3 must not touch the
  // instruction cache either.
  for (Mword op = 0; op <= 4; ++op)
    EXPECT_TRUE(run(op, 0x00400000, 0x00400000).empty()) << op;
  // The whole-cache operation still runs when start equals end, but not when the range is
  // reversed, even by one byte.
  EXPECT_EQ(run(Cache_op_clean_inv_all, 0x00400000, 0x00400000), (Log{ "all" }));
  EXPECT_TRUE(run(Cache_op_clean_inv_all, 0x00400001, 0x00400000).empty());
}

TEST(Sys_cache_op, OperationsByNumber)
{
  struct Case
  {
    Mword op;
    Log log;
  };
  // Numbers 1, 2 and 4 come down to the same operation; unknown numbers do nothing.
  Case const cases[] = {
    { 0, { "clean 81000000-81000010" } },
    { 1, { "clean_inv 81000000-81000010" } },
    { 2, { "clean_inv 81000000-81000010" } },
    { 3, { "clean 81000000-81000010", "icache" } },
    { 4, { "clean_inv 81000000-81000010" } },
    { 6, {} },
    { 0xffffffff, {} },
  };
  for (Case const &c : cases)
    EXPECT_EQ(run(c.op, 0x00400000, 0x00400010), c.log) << c.op;
}

TEST(Sys_cache_op, MemoryOutsideTheOneToOneMapIsLeftAlone)
{
  // The lookup succeeds here, so it is the physical address 0xd0000000 that rules the page out.
  EXPECT_TRUE(run(Cache_op_clean_inv, 0x01000000, 0x01001000).empty());
}

TEST(Sys_cache_op, TheLastPageOfTheAddressSpace)
{
  // One page past 0xfffff000 wraps to 0 in 32 bits. A walk that carried on from there would still
  // be below the end and would reach the mappings at 0x00400000, so the log would not be empty.
  EXPECT_TRUE(run(Cache_op_clean, 0xfffff000, 0xffffffff).empty());
}

}
