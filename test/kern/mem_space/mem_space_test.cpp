// Stage-2 tables over a booted host heap: insert, lookup and delete of every
// page size with their status codes, the kernel-user pages, TLB flushes of
// spaces with a VMID, and the quota a space charges and gives back.

#include "kern/mem_space.h"

#include <gtest/gtest.h>

#include <vector>

#include "kern/kmem.h"
#include "kern/ram_quota.h"
#include "kern/arm/stage2_pte.h"
#include "../kmem_alloc/kmem_test_heap.h"
#include "kernel_shim.h"

namespace {

std::vector<Unsigned64> flushes;
Address const Atomics_phys = 0x80005000;
Address const Syscall_phys = 0x80777000;

}

namespace Mem_space_hw {
void flush_vmid(Unsigned64 vttbr) { flushes.push_back(vttbr); }
Address atomics_page_phys() { return Atomics_phys; }
}

namespace {

using namespace Stage2_pte;

class Test_quota final : public Ram_quota
{
public:
  explicit Test_quota(Mword limit) : Ram_quota(nullptr, limit) {}
};

class Test_space final : public Mem_space
{
public:
  using Mem_space::Mem_space;
};

constexpr Page_order K4 = 12, M2 = 21, G1 = 30;
constexpr Mword Cached = Mword(Type_cached) << Mem_space::Attr_type_shift;
constexpr Mword Uncached = Mword(Type_uncached) << Mem_space::Attr_type_shift;

Mword page_of(Address virt) { return virt >> 12; }

struct Mem_space_test : testing::Test
{
  static void SetUpTestSuite()
  {
    booted = new Kmem_test::Booted(128 << 20);
    Mem_space::init_slab();
    Mem_space::set_syscall_page_phys(Syscall_phys);
  }

  void SetUp() override
  {
    flushes.clear();
    space = new Test_space(&quota);
    ASSERT_TRUE(space->init_user_tables());
  }

  void TearDown() override
  {
    delete space;
    EXPECT_EQ(quota.used(), 0u);
  }

  struct Looked_up
  {
    int mapped;
    Phys_addr phys;
    Page_order order;
    Mword attr;
  };

  Looked_up lookup(Address virt)
  {
    Looked_up l{ -1, 0, 0, 0 };
    l.mapped = space->v_lookup(page_of(virt), &l.phys, &l.order, &l.attr);
    return l;
  }

  // The level-2 entry that covers virt (its tables must exist).
  Unsigned64 *l2_entry(Address virt)
  {
    Unsigned64 l1e = space->l1_table()[virt >> 30];
    auto l2 = reinterpret_cast<Unsigned64 *>(Kmem::phys_to_virt(Address(output_address(l1e))));
    return &l2[(virt >> 21) & 0x1ff];
  }

  static inline Kmem_test::Booted *booted;
  Test_quota quota{ 1 << 20 };
  Test_space *space = nullptr;
};

TEST_F(Mem_space_test, SameMappingTwiceThenWithWriteAdded)
{
  Address const virt = 0x00400000, phys = 0x81234000;
  EXPECT_EQ(space->v_insert(phys, page_of(virt), K4, R_r | Cached), Mem_space::Insert_ok);
  EXPECT_EQ(space->v_insert(phys, page_of(virt), K4, R_r | Cached), Mem_space::Insert_warn_exists);
  EXPECT_EQ(space->v_insert(phys, page_of(virt), K4, R_w | Cached),
            Mem_space::Insert_warn_attrib_upgrade);

  Looked_up l = lookup(virt + 0x123);
  EXPECT_EQ(l.mapped, 1);
  EXPECT_EQ(l.phys, phys);
  EXPECT_EQ(l.order, 12u);
  EXPECT_EQ(l.attr, R_r | R_w | R_u | Cached);
  // A space without a VMID has nothing in any TLB.
  EXPECT_TRUE(flushes.empty());
}

// An insert of a new page refuses every page that has something already,
// the same mapping included, and leaves it as it was.
TEST_F(Mem_space_test, ANewPageIsRefusedWhereAnEntryOrABlockIs)
{
  Address const page = 0x00400000, block = 0x00800000, phys = 0x81234000;
  ASSERT_EQ(space->v_insert(phys, page_of(page), K4, R_r | Cached), Mem_space::Insert_ok);
  ASSERT_EQ(space->v_insert(0x81400000, page_of(block), M2, R_r | Cached), Mem_space::Insert_ok);
  struct Case
  {
    char const *name;
    Address virt;
    Phys_addr phys;
    int status;
    Mword attr_after;
  } const cases[] = {
    { "the same mapping with more rights", page, phys, Mem_space::Insert_err_exists, R_r | R_u | Cached },
    { "another frame at the page", page, 0x81235000, Mem_space::Insert_err_exists, R_r | R_u | Cached },
    { "a page inside a 2-MiB block", block + 0x3000, 0x81235000, Mem_space::Insert_err_exists,
      R_r | R_u | Cached },
    { "a page next to the mapped one", page + 0x1000, 0x81235000, Mem_space::Insert_ok,
      R_r | R_w | R_u | Cached },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(space->v_insert_new(c.phys, page_of(c.virt), K4, R_r | R_w | Cached), c.status);
      EXPECT_EQ(lookup(c.virt).attr, c.attr_after);
    }
  EXPECT_EQ(lookup(page).phys, phys);
  EXPECT_TRUE(flushes.empty());
}

// A new page lands where its tables were missing, made on the way, and
// where they were there already; either way the walk to the next mapped
// page finds it, so the tables above count its part as filled.
TEST_F(Mem_space_test, ANewPageIsFoundWhereverItsTablesCameFrom)
{
  struct Case
  {
    char const *name;
    Address virt;
    Phys_addr phys;
    Mword tables_charged;  // tables made for it
  } const cases[] = {
    { "no level-2 table yet", 0x40001000, 0x81001000, 2 },
    { "no level-3 table yet", 0x40201000, 0x81002000, 1 },
    { "in the same level-3 table, another part", 0x40201000 + 64 * 0x1000, 0x81003000, 0 },
    { "in the same part", 0x40202000, 0x81004000, 0 },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.name);
      Mword const used = quota.used();
      ASSERT_EQ(space->v_insert_new(c.phys, page_of(c.virt), K4, R_r | R_w | Cached),
                Mem_space::Insert_ok);
      EXPECT_EQ(quota.used() - used, c.tables_charged * Mem_space::Table_size);
      Looked_up const l = lookup(c.virt);
      EXPECT_EQ(l.mapped, 1);
      EXPECT_EQ(l.phys, c.phys);
      EXPECT_EQ(l.attr, R_r | R_w | R_u | Cached);
      EXPECT_EQ(space->next_mapped_page(page_of(c.virt), Mem_space::Pages), page_of(c.virt));
    }
  EXPECT_EQ(space->v_insert_new(0x81005000, page_of(0x40202000), K4, R_r | Cached),
            Mem_space::Insert_err_exists);
  EXPECT_EQ(lookup(0x40202000).phys, 0x81004000u);
}

TEST_F(Mem_space_test, StatusOfEveryPageSize)
{
  struct Case
  {
    Address virt;
    Phys_addr phys;
    Page_order order;
    Mword attr;
    int status;
  };
  Case const cases[] = {
    { 0x40000000, 0x80000000, G1, R_rwx | Cached, Mem_space::Insert_ok },
    { 0x40000000, 0x80000000, G1, R_rwx | Cached, Mem_space::Insert_warn_exists },
    { 0x40000000, 0xc0000000, G1, R_r | Cached, Mem_space::Insert_err_exists },
    { 0x40200000, 0x80000000, M2, R_r | Cached, Mem_space::Insert_err_exists },  // below a 1-GiB block
    { 0x00200000, 0x80200000, M2, R_r | Uncached, Mem_space::Insert_ok },
    { 0x00200000, 0x80200000, M2, R_r | Cached, Mem_space::Insert_warn_attrib_upgrade },
    { 0x00200000, 0x80400000, M2, R_r | Cached, Mem_space::Insert_err_exists },
    { 0x00201000, 0x80201000, K4, R_r | Cached, Mem_space::Insert_err_exists },  // below a 2-MiB block
    { 0x00001000, 0x80001000, K4, 0, Mem_space::Insert_ok },
    { 0x00001000, 0x80002000, K4, R_r, Mem_space::Insert_err_exists },
    { 0x00001000, 0x80001000, K4, 0, Mem_space::Insert_warn_exists },
    { 0x00000000, 0x80000000, M2, R_r | Cached, Mem_space::Insert_err_exists },  // over a table
    { 0x00000000, 0x80000000, G1, R_r | Cached, Mem_space::Insert_err_exists },  // over a table
  };
  for (Case const &c : cases)
    EXPECT_EQ(space->v_insert(c.phys, page_of(c.virt), c.order, c.attr), c.status)
        << std::hex << c.virt << " order " << std::dec << c.order;

  struct Expect
  {
    Address virt;
    int mapped;
    Phys_addr phys;
    Page_order order;
    Mword attr;
  };
  Expect const looked_up[] = {
    { 0x7fffffff, 1, 0x80000000, G1, R_rwx | R_u | Cached },
    { 0x003fffff, 1, 0x80200000, M2, R_r | R_u | Cached },
    { 0x00001fff, 1, 0x80001000, K4, R_u | Mword(Type_device) },
    { 0x00002000, 0, 0, K4, 0 },
    { 0x00400000, 0, 0, M2, 0 },
    { 0x80000000, 0, 0, G1, 0 },
  };
  for (Expect const &e : looked_up)
    {
      Looked_up l = lookup(e.virt);
      EXPECT_EQ(l.mapped, e.mapped) << std::hex << e.virt;
      EXPECT_EQ(l.order, e.order) << std::hex << e.virt;
      if (e.mapped)
        {
          EXPECT_EQ(l.phys, e.phys) << std::hex << e.virt;
          EXPECT_EQ(l.attr, e.attr) << std::hex << e.virt;
        }
    }
}

TEST_F(Mem_space_test, AnEmptyLevelOneEntryEndsTheLookupAtOrder30)
{
  Looked_up l = lookup(0xc0001000);
  EXPECT_EQ(l.mapped, 0);
  EXPECT_EQ(l.order, 30u);
}

TEST_F(Mem_space_test, DeleteRevokesExecuteWriteOrTheWholeMapping)
{
  Address const virt = 0x10000000;
  ASSERT_EQ(space->v_insert(0x82000000, page_of(virt), K4, R_rwx | Cached), Mem_space::Insert_ok);

  EXPECT_EQ(space->v_delete(page_of(virt), K4, R_x), 0);
  EXPECT_EQ(lookup(virt).attr, R_r | R_w | R_u | Cached);
  EXPECT_EQ(space->v_delete(page_of(virt), K4, R_w), 0);
  EXPECT_EQ(lookup(virt).attr, R_r | R_u | Cached);
  EXPECT_EQ(space->v_delete(page_of(virt), K4, R_r), 0);
  EXPECT_EQ(lookup(virt).mapped, 0);
  // Nothing there: nothing happens.
  EXPECT_EQ(space->v_delete(page_of(virt), K4, R_r), 0);
  EXPECT_EQ(space->v_delete(page_of(0x20000000), M2, R_r), 0);
}

TEST_F(Mem_space_test, DeleteOfALargerOrderLeavesTheTablesBelow)
{
  Address const virt = 0x00600000;
  ASSERT_EQ(space->v_insert(0x82000000, page_of(virt), K4, R_r | Cached), Mem_space::Insert_ok);
  EXPECT_EQ(space->v_delete(page_of(virt), M2, R_r), 0);
  EXPECT_EQ(lookup(virt).mapped, 1);
}

TEST_F(Mem_space_test, ABlockNeverReplacesATableThatHasTheSameAddress)
{
  Address const virt = 0x00800000;
  ASSERT_EQ(space->v_insert(0x83456000, page_of(virt + 0x5000), K4, R_r | Cached),
            Mem_space::Insert_ok);
  // Let the level-3 table's address coincide with the block's.
  Unsigned64 *e = l2_entry(virt);
  Unsigned64 const real = *e;
  Phys_addr const block_phys = output_address(real) & ~Unsigned64(0x1fffff);
  *e = table(block_phys);
  int const status = space->v_insert(block_phys, page_of(virt), M2, R_r | Cached);
  Unsigned64 const after = *e;
  *e = real;
  EXPECT_EQ(status, Mem_space::Insert_err_exists);
  EXPECT_EQ(after, table(block_phys));
}

TEST_F(Mem_space_test, KernelUserPagesChargeTwoTablesAndTheLevelOneTable)
{
  EXPECT_EQ(quota.used(), 32u);
  ASSERT_EQ(space->map_kernel_user_pages(), 0);
  EXPECT_EQ(quota.used(), 8192u + 32u);

  Looked_up a = lookup(Mem_space::Atomics_page_user + 0x100);
  EXPECT_EQ(a.mapped, 1);
  EXPECT_EQ(a.phys, Atomics_phys);
  EXPECT_EQ(a.attr, R_r | R_x | R_u | Cached);
  Looked_up s = lookup(Mem_space::Syscall_page_user + 0xf80);
  EXPECT_EQ(s.mapped, 1);
  EXPECT_EQ(s.phys, Syscall_phys);
  EXPECT_EQ(space->walk(0xffffff84), Syscall_phys + 0xf84);
  EXPECT_EQ(Mem_space::virt_to_phys(space->l1_table(), 0xffffe204), Atomics_phys + 0x204);
  EXPECT_EQ(space->walk(0xffffd000), Address(Mem_space::No_phys));
}

TEST_F(Mem_space_test, ASpaceWithAVmidFlushesItsOwnTlbEntries)
{
  *space->vmid_word() = 0x1234507;  // generation above, VMID 7 in the low byte
  Address const virt = 0x00400000;
  ASSERT_EQ(space->map_kernel_user_pages(), 0);
  EXPECT_EQ(flushes.size(), 2u);
  ASSERT_EQ(space->v_insert(0x81000000, page_of(virt), K4, R_r | Cached), Mem_space::Insert_ok);
  EXPECT_EQ(flushes.size(), 2u);  // a new entry replaces nothing
  // A type change clears the entry and flushes before the new one goes in.
  ASSERT_EQ(space->v_insert(0x81000000, page_of(virt), K4, R_r | Uncached),
            Mem_space::Insert_warn_attrib_upgrade);
  EXPECT_EQ(flushes.size(), 4u);
  ASSERT_EQ(space->v_insert(0x81000000, page_of(virt), K4, R_w | Uncached | Mem_space::Attr_force),
            Mem_space::Insert_warn_attrib_upgrade);
  EXPECT_EQ(flushes.size(), 6u);
  space->v_delete(page_of(virt), K4, R_r);
  ASSERT_EQ(flushes.size(), 7u);
  for (Unsigned64 v : flushes)
    EXPECT_EQ(v, space->l1_phys() | (Unsigned64(7) << 48));
}

TEST_F(Mem_space_test, NoMemoryForATableLeavesNothingCharged)
{
  Test_quota tight(32 + 4096);
  Test_space s(&tight);
  ASSERT_TRUE(s.init_user_tables());
  // The level-2 table fits the quota, the level-3 table does not.
  EXPECT_EQ(s.v_insert(0x81000000, page_of(0x00400000), K4, R_r), Mem_space::Insert_err_nomem);
  EXPECT_EQ(tight.used(), 32u + 4096u);
  EXPECT_EQ(s.map_kernel_user_pages(), -1);
  EXPECT_EQ(s.v_insert(0x81000000, page_of(0x00400000), M2, R_r), Mem_space::Insert_ok);
}

TEST_F(Mem_space_test, MisalignedAddressesAreRefused)
{
  try
    {
      space->v_insert(0x81001000, page_of(0x00200000), M2, R_r);
      FAIL();
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "cxx::is_zero(cxx::get_lsb(Phys_addr(phys), order))");
    }
  try
    {
      space->v_delete(page_of(0x00201000), M2, R_r);
      FAIL();
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "cxx::is_zero(cxx::get_lsb(Virt_addr(virt), order))");
    }
}

// Random inserts and deletes of all sizes against a model of the mapped
// 4-KiB pages; tearing the space down returns every byte to the quota.
TEST_F(Mem_space_test, RandomMappingsMatchAModelAndGiveAllMemoryBack)
{
  std::srand(7);
  struct Model_entry
  {
    Phys_addr phys;
    Page_order order;
  };
  std::vector<Model_entry> model(1u << 14);  // 64 MiB of user space from 0x10000000
  std::vector<bool> present(model.size());
  Address const base = 0x10000000;
  for (int step = 0; step < 3000; ++step)
    {
      Page_order order = (std::rand() % 8) ? K4 : M2;
      Mword const pages = 1u << (order - 12);
      Mword const first = (std::rand() % model.size()) & ~(pages - 1);
      Phys_addr const phys = 0x80000000 + (Phys_addr(std::rand() % 64) << order);
      bool const any = [&] {
        for (Mword i = first; i < first + pages; ++i)
          if (present[i])
            return true;
        return false;
      }();
      if (std::rand() % 3)
        {
          int status = space->v_insert(phys, page_of(base) + first, order, R_r | Cached);
          if (status == Mem_space::Insert_ok)
            {
              ASSERT_FALSE(any);
              for (Mword i = 0; i < pages; ++i)
                {
                  present[first + i] = true;
                  model[first + i] = { phys + (i << 12), order };
                }
            }
          else
            ASSERT_TRUE(any || order == M2) << status;
        }
      else
        {
          space->v_delete(page_of(base) + first, order, R_r);
          for (Mword i = first; i < first + pages; ++i)
            if (present[i] && model[i].order == order)
              present[i] = false;
        }
    }
  for (Mword i = 0; i < model.size(); ++i)
    {
      Looked_up l = lookup(base + (i << 12));
      ASSERT_EQ(l.mapped, int(present[i])) << i;
      if (present[i])
        {
          ASSERT_EQ(l.phys + ((i << 12) & ((1u << l.order) - 1)), model[i].phys) << i;
        }
    }
  EXPECT_GT(quota.used(), 32u);
}

}

// A walk from each start to each end over a sparse space: 4-KiB pages in a
// level-3 table, a 2-MiB block, a 1-GiB block, and the holes between them,
// including a level-3 table emptied again.
TEST_F(Mem_space_test, NextMappedPageStepsOverHoles)
{
  Mword const page_a = page_of(0x10000000), page_b = page_of(0x101ff000);
  Mword const block_2m = page_of(0x40200000), block_1g = page_of(0x80000000);
  Mword const emptied = page_of(0xc0400000);
  ASSERT_EQ(space->v_insert(0x81000000, page_a, K4, R_r | Cached), Mem_space::Insert_ok);
  ASSERT_EQ(space->v_insert(0x81001000, page_b, K4, R_r | Cached), Mem_space::Insert_ok);
  ASSERT_EQ(space->v_insert(0x82000000, block_2m, M2, R_r | Cached), Mem_space::Insert_ok);
  ASSERT_EQ(space->v_insert(0x40000000, block_1g, G1, R_r | Cached), Mem_space::Insert_ok);
  ASSERT_EQ(space->v_insert(0x81002000, emptied, K4, R_r | Cached), Mem_space::Insert_ok);
  ASSERT_EQ(space->v_delete(emptied, K4, R_r), 0);

  struct Case
  {
    Mword from, end, expected;
  };
  Case const cases[] = {
    { 0, Mem_space::Pages, page_a },
    { page_a, Mem_space::Pages, page_a },
    { page_a + 1, Mem_space::Pages, page_b },
    { page_b + 1, Mem_space::Pages, block_2m },
    { block_2m + 7, Mem_space::Pages, block_2m + 7 },      // inside a block
    { block_2m + 512, Mem_space::Pages, block_1g },
    { block_1g + 0x3ffff, Mem_space::Pages, block_1g + 0x3ffff },
    { block_1g + 0x40000, Mem_space::Pages, Mem_space::Pages },  // past the emptied table
    { page_a + 1, page_b, page_b },                        // the end bounds the answer
    { page_b + 1, block_2m, block_2m },
    { 0x30000, 0x30000, 0x30000 },                         // an empty range
  };
  for (Case const &c : cases)
    EXPECT_EQ(space->next_mapped_page(c.from, c.end), c.expected)
        << std::hex << "from " << c.from << " to " << c.end;
}

// Entries at both ends of level-3 tables and of the level-2 table, on both
// sides of a boundary between the 64-entry parts the tables above record,
// one after eight empty entries, a block, and an entry removed again: the
// walk finds each, and the teardown gives every table back (the fixture
// checks the quota).
TEST_F(Mem_space_test, NextMappedPageFindsEntriesInEveryPartOfATable)
{
  Mword const first = page_of(0x40000000), part_end = page_of(0x4003f000);
  Mword const part_start = page_of(0x40040000), after_eight = page_of(0x40050000);
  Mword const table_end = page_of(0x401ff000);
  Mword const removed = page_of(0x40800000), block = page_of(0x48000000);
  Mword const last = page_of(0x7ffff000);
  for (Mword p : { first, part_end, part_start, after_eight, table_end, removed, last })
    ASSERT_EQ(space->v_insert(0x81000000, p, K4, R_r | Cached), Mem_space::Insert_ok) << std::hex << p;
  ASSERT_EQ(space->v_insert(0x82000000, block, M2, R_r | Cached), Mem_space::Insert_ok);
  ASSERT_EQ(space->v_delete(removed, K4, R_r), 0);

  struct Case
  {
    char const *what;
    Mword from, expected;
  } const cases[] = {
    { "the first entry", 0, first },
    { "the end of a part", first + 1, part_end },
    { "the start of the next part", part_end + 1, part_start },
    { "past eight empty entries", part_start + 1, after_eight },
    { "the end of the table", after_eight + 1, table_end },
    { "a block past a removed entry", table_end + 1, block },
    { "the last entry of the last table", block + 512, last },
    { "nothing after it", last + 1, Mem_space::Pages },
  };
  for (Case const &c : cases)
    EXPECT_EQ(space->next_mapped_page(c.from, Mem_space::Pages), c.expected) << c.what;
}

// A level-3 table with every entry mapped, and a level-2 table with every
// entry a block: each page is its own answer.
TEST_F(Mem_space_test, NextMappedPageInAFullTableIsEveryPage)
{
  struct Case
  {
    Address base;
    Page_order order;
  } const cases[] = { { 0x40000000, K4 }, { 0x80000000, M2 } };
  for (Case const &c : cases)
    {
      Mword const pages = Mword(1) << (c.order - K4);
      for (Mword i = 0; i < Mem_space::Table_entries; ++i)
        ASSERT_EQ(space->v_insert(0x80000000 + (Phys_addr(i) << c.order), page_of(c.base) + i * pages, c.order,
                                  R_r | Cached), Mem_space::Insert_ok) << i;
      for (Mword i = 0; i < Mem_space::Table_entries; ++i)
        EXPECT_EQ(space->next_mapped_page(page_of(c.base) + i * pages, Mem_space::Pages),
                  page_of(c.base) + i * pages) << std::hex << c.base << " " << i;
    }
}
