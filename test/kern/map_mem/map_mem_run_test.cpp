// Runs of small pages in one map call, whose source lookups keep the
// frames on the way locked from one page to the next: across the border
// of two 2-MiB frames on both sides, over a target that has some of the
// pages already, and unmapped or downgraded again in parts.

#include "map_mem_fixture.h"

#include "kernel_shim.h"

namespace {

using Map_mem_run = Map_mem_fixture;

constexpr unsigned Run_pages = 16;

enum : Address
{
  Page = 0x1000,
  // The source's pages lie on both sides of a 2-MiB border, virtually and
  // physically; the window's pages on both sides of another.
  Src = 0x001f8000,
  Src_phys = 0x801f8000,
  Dst = 0x005f8000,
  Window = 0x00400000,
  Other_phys = 0x90003000,
};

// The page i of the run at base.
Address at(Address base, unsigned i) { return base + i * Page; }

class Run : public Map_mem_run
{
protected:
  // a gets the run's pages one by one from the root pager, so that each
  // lies in a frame of its own below the frames of two 2-MiB ranges.
  void SetUp() override
  {
    Map_mem_run::SetUp();
    a = task();
    b = task();
    for (unsigned i = 0; i < Run_pages; ++i)
      ASSERT_EQ(map(root(), mem(at(Src_phys, i), K4), a, mem(at(Src, i), K4)), Map_done);
  }

  // The whole run of a into b's window (4 MiB each side: the pages outside
  // the run are absent in a and skipped).
  Mword map_run(Mword rights = Rwx)
  {
    return map(a, mem(0, 22, rights), b, mem(Window, 22));
  }

  // Every page of the run is a's page in b, in the database, with rights.
  void expect_run_in_b(Mword rights)
  {
    for (unsigned i = 0; i < Run_pages; ++i)
      {
        EXPECT_EQ(phys_at(b, at(Dst, i)), at(Src_phys, i)) << i;
        EXPECT_EQ(lookup(b, at(Dst, i)).attr & Rwx, rights) << i;
        EXPECT_TRUE(in_db(b, at(Dst, i))) << i;
      }
    EXPECT_EQ(me.lock_count, 0) << "the run left a frame lock held";
  }

  Space *a = nullptr;
  Space *b = nullptr;
};

TEST_F(Run, a_run_across_two_2m_frames_maps_every_page_below_its_source)
{
  Mword const b_used = quota_of(b).used();
  ASSERT_EQ(map_run(), Map_done);
  expect_run_in_b(Rwx);
  // A level-2 table, two level-3 tables (the window crosses a border too)
  // and a node per page.
  EXPECT_EQ(quota_of(b).used(), b_used + 3 * Table + Run_pages * Node);
  EXPECT_FALSE(lookup(b, at(Dst, Run_pages)).present);
}

// What b has in the run's place before: the page mapped again from the
// same sender with fewer rights, another page of the sender with a child
// of its own, and a page of the root pager's.
TEST_F(Run, a_run_over_pages_the_target_has_already_ends_with_the_runs_pages)
{
  Space *const c = task();
  struct Before
  {
    unsigned page;          // the run's page whose place b has something at
    Address from_a;         // a's page b has there, or 0 for Other_phys
    Mword rights;
  };
  Before const before[] = {
    { 2, at(Src, 2), R },                // the same page, read only
    { 7, at(Src, 12), Rwx },             // another page of a, which c has from b
    { 9, 0, Rw },                        // the root pager's page
    { 8, at(Src, 8), R | X },            // the same page, next to the border
  };
  for (Before const &p : before)
    if (p.from_a)
      ASSERT_EQ(map(a, mem(p.from_a, K4, p.rights), b, mem(at(Dst, p.page), K4)), Map_done);
    else
      ASSERT_EQ(map(root(), mem(Other_phys, K4, p.rights), b, mem(at(Dst, p.page), K4)), Map_done);
  ASSERT_EQ(map(b, mem(at(Dst, 7), K4), c, mem(0x1000, K4)), Map_done);
  Mword const b_used = quota_of(b).used();

  ASSERT_EQ(map_run(), Map_done);
  expect_run_in_b(Rwx);
  EXPECT_FALSE(lookup(c, 0x1000).present) << "the replaced page's child stays";
  EXPECT_FALSE(in_db(c, 0x1000));
  // Twelve new nodes; the replaced pages' nodes were given back and taken
  // again, and the tables were there.
  EXPECT_EQ(quota_of(b).used(), b_used + 12 * Node);
}

// Fewer rights in a second map add nothing and take nothing away; a
// write revocation over part of the source's run downgrades only there.
TEST_F(Run, rights_go_down_only_where_an_unmap_names_them)
{
  ASSERT_EQ(map_run(R), Map_done);
  expect_run_in_b(R);
  ASSERT_EQ(map_run(Rwx), Map_done);
  expect_run_in_b(Rwx);
  ASSERT_EQ(map_run(R), Map_done);
  expect_run_in_b(Rwx);

  // a's pages 0 to 7 (32 KiB from Src) lose the write right in b.
  EXPECT_EQ(unmap_mem_fpage(a, mem(Src, 15, W), 0), 0u);
  for (unsigned i = 0; i < Run_pages; ++i)
    {
      EXPECT_EQ(lookup(b, at(Dst, i)).attr & Rwx, i < 8 ? (R | X) : Rwx) << i;
      EXPECT_EQ(lookup(a, at(Src, i)).attr & Rwx, Rwx) << i;
      EXPECT_TRUE(in_db(b, at(Dst, i))) << i;
    }
  EXPECT_EQ(me.lock_count, 0);
}

// Parts of the run go: b's own pages on one side of the border, then what
// b got from a's pages on the other side; the rest stays mapped.
TEST_F(Run, unmapping_part_of_a_run_leaves_the_rest)
{
  ASSERT_EQ(map_run(), Map_done);
  Mword const b_used = quota_of(b).used();

  // b's pages 4 to 7: 16 KiB at Dst + 16 KiB.
  EXPECT_EQ(unmap_mem_fpage(b, mem(at(Dst, 4), 14, Rwx), Unmap_self), 0u);
  // What b has from a's pages 8 to 15: the 32 KiB from the border on.
  EXPECT_EQ(unmap_mem_fpage(a, mem(at(Src, 8), 15, Rwx), 0), 0u);
  for (unsigned i = 0; i < Run_pages; ++i)
    {
      bool const stays = i < 4;
      EXPECT_EQ(lookup(b, at(Dst, i)).present, stays) << i;
      EXPECT_EQ(in_db(b, at(Dst, i)), stays) << i;
      EXPECT_TRUE(lookup(a, at(Src, i)).present) << i;
    }
  EXPECT_EQ(quota_of(b).used(), b_used - 12 * Node);
  EXPECT_EQ(me.lock_count, 0);
}


// A target whose quota runs out in the middle of the run: the pages before
// keep their entries and nodes, the page that found no charge has neither,
// nothing after it is touched, and no lock or charge is left over.
TEST_F(Run, a_quota_that_runs_out_inside_the_run_stops_it_cleanly)
{
  struct Case
  {
    char const *what;
    Mword limit_beyond_l1;  // the target's limit above its level-1 table
    unsigned mapped;        // the pages that are the target's afterwards
    unsigned tables;        // the tables it has then
  };
  Case const cases[] = {
    { "a node, after the border", 3 * Table + 10 * Node, 10, 3 },
    { "a node, at the last page", 3 * Table + 15 * Node + Node - 1, 15, 3 },
    { "the second level-3 table", 2 * Table + 8 * Node + Table - 1, 8, 2 },
  };
  for (Case const &c : cases)
    {
      Space *const t = task(L1 + c.limit_beyond_l1);
      EXPECT_EQ(map(a, mem(0, 22), t, mem(Window, 22)), Map_failed) << c.what;
      for (unsigned i = 0; i < Run_pages; ++i)
        {
          bool const mapped = i < c.mapped;
          EXPECT_EQ(lookup(t, at(Dst, i)).present, mapped) << c.what << " page " << i;
          EXPECT_EQ(in_db(t, at(Dst, i)), mapped) << c.what << " page " << i;
          EXPECT_TRUE(in_db(a, at(Src, i))) << c.what << " page " << i;
        }
      EXPECT_EQ(quota_of(t).used(), L1 + c.tables * Table + c.mapped * Node) << c.what;
      EXPECT_EQ(me.lock_count, 0) << c.what;

      // What the run left is a consistent part of a: it goes with a's
      // revocation, charge and all.
      EXPECT_EQ(unmap_mem_fpage(a, mem(0, 22), 0), 0u);
      for (unsigned i = 0; i < Run_pages; ++i)
        EXPECT_FALSE(lookup(t, at(Dst, i)).present) << c.what << " page " << i;
      EXPECT_EQ(quota_of(t).used(), L1 + c.tables * Table) << c.what;
      destroy(t);
    }
}

// b unmaps its own run: the pages nothing was mapped on out of only lose
// their nodes, those with a child in c lose it too, wherever it lies.
TEST_F(Run, unmapping_an_own_run_takes_the_childrens_pages_with_it)
{
  ASSERT_EQ(map_run(), Map_done);
  Space *const c = task();
  Space *const d = task();
  unsigned const with_child[] = { 0, 7, 8, 15 };
  for (unsigned i : with_child)
    ASSERT_EQ(map(b, mem(at(Dst, i), K4), c, mem(at(0x10000, i), K4)), Map_done);
  // A grandchild below one of them.
  ASSERT_EQ(map(c, mem(at(0x10000, 8), K4), d, mem(0x3000, K4)), Map_done);
  Mword const b_used = quota_of(b).used();
  Mword const c_used = quota_of(c).used();
  Mword const d_used = quota_of(d).used();

  EXPECT_EQ(unmap_mem_fpage(b, mem(Window, 22), Unmap_self), 0u);
  for (unsigned i = 0; i < Run_pages; ++i)
    {
      EXPECT_FALSE(lookup(b, at(Dst, i)).present) << i;
      EXPECT_FALSE(in_db(b, at(Dst, i))) << i;
      EXPECT_FALSE(lookup(c, at(0x10000, i)).present) << i;
      EXPECT_TRUE(in_db(a, at(Src, i))) << i;
    }
  EXPECT_FALSE(lookup(d, 0x3000).present);
  EXPECT_EQ(quota_of(b).used(), b_used - Run_pages * Node);
  EXPECT_EQ(quota_of(c).used(), c_used - 4 * Node);
  EXPECT_EQ(quota_of(d).used(), d_used - Node);
  EXPECT_EQ(me.lock_count, 0);
}

}
