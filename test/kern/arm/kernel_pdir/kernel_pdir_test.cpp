// The kernel page directory and the I/O window over host memory: table
// pages come from a small pool whose "physical" addresses are made up.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "kernel_shim.h"
#include "kern/arm/io_window.h"
#include "kern/arm/kernel_pdir.h"
#include "kern/arm/pte.h"

namespace {

constexpr Address Table_phys_base = 0x10000000;

struct alignas(4096) Table_page
{
  Unsigned64 e[512] = {};
};

// Hands out zeroed table pages once "ready", like the kernel allocator.
class Fake_mem : public Kernel_pdir::Mem
{
public:
  bool ready = false;

  Address add_page()
  {
    pages.push_back(std::make_unique<Table_page>());
    return Table_phys_base + 0x1000 * Address(pages.size() - 1);
  }

  Unsigned64 *table_virt(Address phys) override
  {
    return pages.at((phys - Table_phys_base) / 0x1000)->e;
  }

  Unsigned64 *alloc_table(Address *phys) override
  {
    if (!ready)
      return nullptr;
    *phys = add_page();
    return table_virt(*phys);
  }

  std::vector<std::unique_ptr<Table_page>> pages;
};

// The boot stub's shape: a level-1 table whose four entries point to four
// level-2 tables.
class Pdir : public ::testing::Test
{
protected:
  void SetUp() override
  {
    for (auto &e : l1)
      e = Pte::table(mem.add_page());
  }

  Unsigned64 *l2(Address va) { return &mem.table_virt(Pte::output_address(l1[va >> 30]))[(va >> 21) & 511]; }

  Fake_mem mem;
  Unsigned64 l1[4] = {};
  Kernel_pdir pdir{ l1, &mem };
};

}

TEST(Pte_encoding, Attributes_to_descriptor_words)
{
  using namespace Pte;
  struct { Mword attribs; bool page; Unsigned64 expected; } const cases[] = {
    // Normal write-back, read/write, executable, global block: the heap's 0x749.
    { Rights_rwx | Type_cached | Global, false, 0x80200749 },
    { Rights_rw | Type_cached | Global, false, 0x80200749 | Xn },
    { Rights_rw | Type_device | Global, false, 0x80200741 | Xn },
    { Rights_rw | Type_uncached | Global, false, 0x80200745 | Xn },
    { Rights_r | Type_cached | Global, false, 0x802007c9 | Xn },
    { Rights_rw | Type_device, true, 0x80200f43 | Xn },
    { Rights_rwx | Type_cached | Global, true, 0x8020074b },
  };
  for (auto const &c : cases)
    {
      Unsigned64 e = leaf(0x80200000, c.attribs, c.page);
      EXPECT_EQ(e, c.expected) << std::hex << c.attribs;
      EXPECT_EQ(attribs_of(e), c.attribs | Rights_r) << std::hex << c.attribs;
    }
  EXPECT_EQ(table(0x80345000), 0x80345003u);
}

TEST_F(Pdir, Maps_blocks_into_the_boot_tables_without_an_allocator)
{
  ASSERT_EQ(pdir.map(0x02000000, 0xed000000, 0x400000, Pte::Rights_rw | Pte::Global,
                     Kernel_pdir::Level_2m), 1);
  EXPECT_EQ(*l2(0xed000000), Pte::leaf(0x02000000, Pte::Rights_rw | Pte::Global, false));
  EXPECT_EQ(*l2(0xed200000), Pte::leaf(0x02200000, Pte::Rights_rw | Pte::Global, false));
  EXPECT_EQ(pdir.virt_to_phys(0xed212345), 0x02212345u);
  EXPECT_EQ(pdir.virt_to_phys(0xed400000), ~Address(0));
}

TEST_F(Pdir, Page_mappings_need_a_table_from_the_allocator)
{
  Mword const a = Pte::Rights_rw | Pte::Global;
  EXPECT_EQ(pdir.map(0x020bc000, 0xee000000, 0x1000, a, Kernel_pdir::Level_4k), 0);
  EXPECT_FALSE(Pte::is_valid(*l2(0xee000000)));

  mem.ready = true;
  ASSERT_EQ(pdir.map(0x020bc000, 0xee000000, 0x2000, a, Kernel_pdir::Level_4k), 1);
  EXPECT_EQ(*l2(0xee000000) & 3, 3u) << "linked as a table";
  EXPECT_EQ(pdir.virt_to_phys(0xee001004), 0x020bd004u);
}

TEST_F(Pdir, A_block_where_a_table_is_needed_fails)
{
  mem.ready = true;
  Mword const a = Pte::Rights_rw | Pte::Global;
  ASSERT_EQ(pdir.map(0x02000000, 0xed000000, 0x200000, a, Kernel_pdir::Level_2m), 1);
  EXPECT_EQ(pdir.map(0x02000000, 0xed001000, 0x1000, a, Kernel_pdir::Level_4k), 0);
  EXPECT_EQ(*l2(0xed000000), Pte::leaf(0x02000000, a, false)) << "the block stays";
}

TEST_F(Pdir, Misaligned_arguments_fail_their_assertions)
{
  struct { Address phys, virt; Mword size; char const *expr; } const cases[] = {
    { 0x02000000, 0xed001000, 0x200000, "!(va & mask)" },
    { 0x02001000, 0xed000000, 0x200000, "!((phys >> Base_shift) & mask)" },
    { 0x02000000, 0xed000000, 0x100000, "!(sz & mask)" },
  };
  for (auto const &c : cases)
    {
      try
        {
          pdir.map(c.phys, c.virt, c.size, Pte::Rights_rw, Kernel_pdir::Level_2m);
          ADD_FAILURE() << c.expr;
        }
      catch (Kernel_assertion const &a)
        {
          EXPECT_EQ(a.expr, c.expr);
        }
    }
}

TEST_F(Pdir, Gigabyte_level_below_a_gigabyte_maps_nothing)
{
  Unsigned64 before = l1[1];
  EXPECT_EQ(pdir.map(0, 0x40000000, 0, Pte::Rights_rw, Kernel_pdir::Level_1g), 1);
  EXPECT_EQ(l1[1], before);
}

class Io_window_test : public Pdir
{
protected:
  Io_window win{ &pdir };
  static constexpr Mword Dev = Pte::Rights_rw | Pte::Global;
  static constexpr Mword Cached = Pte::Rights_rw | Pte::Type_cached | Pte::Global;
};

TEST_F(Io_window_test, Boot_remaps_use_whole_blocks_and_reuse_them)
{
  Address uart = win.remap(0x02020000, 0x1000, Dev, false);
  EXPECT_EQ(uart, 0xed020000u);
  // Another register page of the same block comes from the same mapping.
  EXPECT_EQ(win.remap(0x020bc000, 0x1000, Dev, false), 0xed0bc000u);
  // Cached memory of the same frame needs a mapping of its own.
  EXPECT_EQ(win.remap(0x02020000, 0x1000, Cached, false), 0xed220000u);
}

TEST_F(Io_window_test, After_boot_single_pages_are_used)
{
  mem.ready = true;
  Address a = win.remap(0x00a01000, 0x1000, Dev, true);
  EXPECT_EQ(win.remap(0x00a01000, 0x1000, Dev, true), a) << "found again at once";
  Address b = win.remap(0x00a02000, 0x2000, Dev, true);
  EXPECT_EQ(a, 0xed000000u);
  EXPECT_EQ(b, 0xed001000u);
  EXPECT_EQ(win.remap(0x00a01abc, 4, Dev, true), 0xed000abcu) << "same page, other offset";
  EXPECT_EQ(win.remap(0x00a02000, 0x2000, Dev, true), b) << "a run of pages is found again";
}

// A search passes over the spans no table holds yet, but never over a page
// it could reuse, also where a run crosses from one table into the next.
TEST_F(Io_window_test, Page_searches_find_runs_behind_empty_spans_and_across_tables)
{
  mem.ready = true;
  // A boot block at the window's start, then pages after it in a new table.
  EXPECT_EQ(win.remap(0x02000000, 0x200000, Dev, false), 0xed000000u);
  Address const first = win.remap(0x00a00000, 0x1000, Dev, true);
  EXPECT_EQ(first, 0xed200000u);
  Address const rest = win.remap(0x01000000, 0x1fe000, Dev, true);
  EXPECT_EQ(rest, 0xed201000u);
  // Two pages: the last slot of this table and the first of the next.
  Address const across = win.remap(0x00c00000, 0x2000, Dev, true);
  EXPECT_EQ(across, 0xed3ff000u);

  EXPECT_EQ(win.remap(0x00a00010, 4, Dev, true), first + 0x10);
  EXPECT_EQ(win.remap(0x01000000 + 0x1fd000, 0x1000, Dev, true), rest + 0x1fd000);
  EXPECT_EQ(win.remap(0x00c00000, 0x2000, Dev, true), across);
  EXPECT_EQ(win.remap(0x00c01000, 0x1000, Dev, true), across + 0x1000);
  EXPECT_EQ(win.remap(0x00c00000, 0x2000, Cached, true), 0xed401000u) << "other attributes: new pages";
}

TEST_F(Io_window_test, A_full_window_returns_zero)
{
  EXPECT_EQ(win.remap(0x10000000, Io_window::End - Io_window::Start, Dev, false), Io_window::Start);
  EXPECT_EQ(win.remap(0x20000000, 0x1000, Dev, false), 0u);
}
