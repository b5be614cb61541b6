// Memory map and grant: whole superpages, same-sender remaps, replacement
// of a different page, grants that move the node or must become maps, and
// the requests that map nothing or fail, each leaving the tables whole.

#include "map_mem_fixture.h"

#include "kernel_shim.h"
#include "kern/varda0_task.h"

namespace {

using Map_mem = Map_mem_fixture;

TEST_F(Map_mem, root_pager_sees_every_page_one_to_one_at_the_largest_size)
{
  Looked_up const l = lookup(root(), 0x80123456);
  EXPECT_TRUE(l.present);
  EXPECT_EQ(l.phys, 0x80000000u);
  EXPECT_EQ(l.order, 30u);
  EXPECT_EQ(l.attr, 0x200fu);
  EXPECT_EQ(root()->walk(0x12345678), 0x12345678u);
  EXPECT_EQ(root()->is_varda0(), 1);
}

TEST_F(Map_mem, a_2m_page_into_an_empty_2m_window_is_one_block_and_one_node)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80200000, M2), a, mem(0x00200000, M2)), Map_done);
  Mword const b_used = quota_of(b).used();
  ASSERT_EQ(map(a, mem(0x00200000, M2), b, mem(0x00600000, M2)), Map_done);

  Looked_up const l = lookup(b, 0x00600000);
  EXPECT_TRUE(l.present);
  EXPECT_EQ(l.order, 21u);
  EXPECT_EQ(l.phys, 0x80200000u);
  EXPECT_EQ(l.attr, Rwx | 8 | Cached);
  EXPECT_TRUE(in_db(b, 0x00600000));
  // One level-2 table and one node: no level-3 table.
  EXPECT_EQ(quota_of(b).used(), b_used + Table + Node);
}

TEST_F(Map_mem, a_2m_page_over_a_level_3_table_goes_as_512_small_pages)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80200000, M2), a, mem(0x00200000, M2)), Map_done);
  ASSERT_EQ(map(root(), mem(0x90005000, K4), b, mem(0x00405000, K4)), Map_done);
  Mword const b_used = quota_of(b).used();
  ASSERT_EQ(map(a, mem(0x00200000, M2), b, mem(0x00400000, M2)), Map_done);

  for (Address off : { 0x0u, 0x5000u, 0x1ff000u })
    {
      Looked_up const l = lookup(b, 0x00400000 + off);
      EXPECT_EQ(l.order, 12u) << off;
      EXPECT_EQ(l.phys, 0x80200000u + off) << off;
      EXPECT_TRUE(in_db(b, 0x00400000 + off)) << off;
    }
  // 511 new nodes, and one in place of the root pager's page.
  EXPECT_EQ(quota_of(b).used(), b_used + 511 * Node);
}

TEST_F(Map_mem, the_same_page_from_the_same_sender_adds_rights_without_a_node)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(map(a, mem(0x00001000, K4, R), b, mem(0x00009000, K4)), Map_done);
  EXPECT_EQ(lookup(b, 0x00009000).attr & Rwx, R);
  Mword const b_used = quota_of(b).used();

  ASSERT_EQ(map(a, mem(0x00001000, K4, W), b, mem(0x00009000, K4)), Map_done);
  EXPECT_EQ(lookup(b, 0x00009000).attr & Rwx, Rw);
  EXPECT_EQ(quota_of(b).used(), b_used);
}

// The same sender's page, but smaller than the target's: only the small
// page stays, the rest of the large one goes.
TEST_F(Map_mem, a_smaller_page_from_the_same_sender_replaces_the_larger_one)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80200000, M2), a, mem(0x00200000, M2)), Map_done);
  ASSERT_EQ(map(a, mem(0x00200000, M2, R), b, mem(0x00400000, M2)), Map_done);
  ASSERT_EQ(lookup(b, 0x00400000).order, 21u);

  ASSERT_EQ(map(a, mem(0x00200000, K4), b, mem(0x00400000, K4)), Map_done);
  Looked_up const l = lookup(b, 0x00400000);
  EXPECT_TRUE(l.present);
  EXPECT_EQ(l.order, 12u);
  EXPECT_EQ(l.phys, 0x80200000u);
  EXPECT_EQ(l.attr & Rwx, Rwx);
  EXPECT_TRUE(in_db(b, 0x00400000));
  EXPECT_FALSE(lookup(b, 0x00401000).present);
  EXPECT_FALSE(in_db(b, 0x00401000));
}

TEST_F(Map_mem, a_different_page_replaces_the_old_one_and_what_came_of_it)
{
  Space *const a = task(), *const b = task(), *const c = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(map(root(), mem(0x80002000, K4), a, mem(0x00002000, K4)), Map_done);
  ASSERT_EQ(map(a, mem(0x00001000, K4), b, mem(0x00005000, K4)), Map_done);
  ASSERT_EQ(map(b, mem(0x00005000, K4), c, mem(0x00007000, K4)), Map_done);
  Mword const c_used = quota_of(c).used();

  ASSERT_EQ(map(a, mem(0x00002000, K4), b, mem(0x00005000, K4)), Map_done);
  EXPECT_EQ(phys_at(b, 0x00005000), 0x80002000u);
  EXPECT_FALSE(lookup(c, 0x00007000).present);
  EXPECT_FALSE(in_db(c, 0x00007000));
  EXPECT_EQ(quota_of(c).used(), c_used - Node);
  EXPECT_TRUE(in_db(a, 0x00001000));
}

// The source's node follows the replaced mapping's subtree in the frame's
// list: the replacement frees the node whose link named the source, and the
// new child must still go below the source.
TEST_F(Map_mem, replacing_a_mapping_just_before_the_source_keeps_the_source_found)
{
  Space *const a = task(), *const b = task(), *const c = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4), c, mem(0x00003000, K4)), Map_done);
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(map(a, mem(0x00001000, K4), b, mem(0x00005000, K4)), Map_done);

  // c sends the same frame to where b has it from a.
  ASSERT_EQ(map(c, mem(0x00003000, K4), b, mem(0x00005000, K4)), Map_done);
  EXPECT_EQ(phys_at(b, 0x00005000), 0x80001000u);
  EXPECT_TRUE(in_db(b, 0x00005000));
  // b's page now comes from c: it goes with c's and stays with a's.
  unmap_mem_fpage(a, mem(0x00001000, K4, R), 0);
  EXPECT_TRUE(lookup(b, 0x00005000).present);
  unmap_mem_fpage(c, mem(0x00003000, K4, R), 0);
  EXPECT_FALSE(lookup(b, 0x00005000).present);
  EXPECT_TRUE(lookup(a, 0x00001000).present);
}

TEST_F(Map_mem, mapping_onto_the_senders_own_ancestor_removes_its_subtree)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(map(a, mem(0x00001000, K4), b, mem(0x00005000, K4)), Map_done);

  // b sends the page back onto the mapping it came from.
  ASSERT_EQ(map(b, mem(0x00005000, K4), a, mem(0x00001000, K4)), Map_done);
  EXPECT_FALSE(lookup(a, 0x00001000).present);
  EXPECT_FALSE(lookup(b, 0x00005000).present);
  EXPECT_FALSE(in_db(b, 0x00005000));
}

TEST_F(Map_mem, granting_a_whole_page_moves_the_node)
{
  Space *const a = task(), *const b = task(), *const c = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(map(a, mem(0x00001000, K4), c, mem(0x00003000, K4)), Map_done);
  Mword const a_used = quota_of(a).used(), b_used = quota_of(b).used();

  std::string const out = printed([&] {
    EXPECT_EQ(map(a, mem(0x00001000, K4), b, mem(0x00008000, K4), Grant), Map_done);
  });
  EXPECT_EQ(out, "");
  EXPECT_FALSE(lookup(a, 0x00001000).present);
  EXPECT_EQ(phys_at(b, 0x00008000), 0x80001000u);
  EXPECT_TRUE(in_db(b, 0x00008000));
  EXPECT_EQ(quota_of(a).used(), a_used - Node);
  EXPECT_EQ(quota_of(b).used(), b_used + Table + Table + Node);
  // What a had mapped on now hangs below b: it goes when b unmaps.
  unmap_mem_fpage(b, mem(0x00008000, K4), 0);
  EXPECT_FALSE(lookup(c, 0x00003000).present);
}

TEST_F(Map_mem, a_grant_out_of_a_superpage_warns_once_and_maps)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80200000, M2), a, mem(0x00200000, M2)), Map_done);

  std::string const out = printed([&] {
    EXPECT_EQ(map(a, mem(0x00200000, M2), b, mem(0x00010000, 14), Grant, 0x00204000), Map_done);
  });
  char expected[200];
  snprintf(expected, sizeof expected,
           "\n\033[31mKERNEL\033[m: Warning: XXX Can't GRANT page from superpage "
           "(%p: %08lx -> %p: %08lx), demoting to MAP\n",
           static_cast<void *>(a), 0x204ul, static_cast<void *>(b), 0x10ul);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(lookup(a, 0x00200000).order, 21u);
  for (Address off : { 0x0u, 0x3000u })
    EXPECT_EQ(phys_at(b, 0x00010000 + off), 0x80204000u + off);
}

TEST_F(Map_mem, a_grant_from_the_root_pager_is_a_map)
{
  Space *const a = task();
  std::string const out = printed([&] {
    EXPECT_EQ(map(root(), mem(0x80000000, G1), a, mem(0x40000000, G1), Grant), Map_done);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(lookup(a, 0x40000000).order, 30u);
  EXPECT_TRUE(in_db(a, 0x40000000));
  EXPECT_TRUE(lookup(root(), 0x80000000).present);
}

TEST_F(Map_mem, a_grant_the_targets_quota_refuses_leaves_the_source_as_it_was)
{
  Space *const a = task();
  Space *const b = task(L1 + 2 * Table + Node);
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(map(root(), mem(0x80009000, K4), b, mem(0x00009000, K4)), Map_done);
  Mword const a_used = quota_of(a).used(), b_used = quota_of(b).used();

  // The node would move to b, which has no room for its charge.
  EXPECT_EQ(map(a, mem(0x00001000, K4), b, mem(0x00002000, K4), Grant), Map_failed);
  EXPECT_FALSE(lookup(b, 0x00002000).present);
  EXPECT_EQ(phys_at(a, 0x00001000), 0x80001000u);
  EXPECT_TRUE(in_db(a, 0x00001000));
  EXPECT_EQ(quota_of(a).used(), a_used);
  EXPECT_EQ(quota_of(b).used(), b_used);
}

TEST_F(Map_mem, nothing_is_mapped_into_the_root_pager)
{
  Space *const a = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  Mword const root_before = root()->ram_quota()->used();
  EXPECT_EQ(map(a, mem(0x00001000, K4), root(), mem(0x00005000, K4)), Map_done);
  EXPECT_EQ(root()->ram_quota()->used(), root_before);
  EXPECT_EQ(phys_at(root(), 0x00005000), 0x00005000u);
  EXPECT_TRUE(in_db(a, 0x00001000));
}

TEST_F(Map_mem, the_memory_type_comes_from_the_control_word_when_asked)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(map(a, mem(0x00001000, K4), b, mem(0x00001000, K4), 0x10 | 0x40), Map_done);
  EXPECT_EQ(lookup(b, 0x00001000).attr & 0xff00, 0x4000u);
  // Without bit 4 the bits 5 and 6 are not read.
  ASSERT_EQ(map(a, mem(0x00001000, K4), b, mem(0x00002000, K4), 0x40), Map_done);
  EXPECT_EQ(lookup(b, 0x00002000).attr & 0xff00, 0x2000u);
}

TEST_F(Map_mem, a_source_without_a_usable_page_maps_nothing_and_says_so)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4, R), a, mem(0x00001000, K4)), Map_done);
  // Four pages, of which one is present, read-only, and asked for writing.
  std::string const out = printed([&] {
    EXPECT_EQ(map(a, mem(0x00000000, 14, W), b, mem(0x00010000, 14)), Map_nothing);
  });
  char expected[200];
  snprintf(expected, sizeof expected,
           "\n\033[31mKERNEL\033[m: Warning: nothing mapped: (Mem_space) from [%p]: %08lx "
           "size: %08lx to [%p]\n",
           static_cast<void *>(a), 0x3ul, 0x4ul, static_cast<void *>(b));
  // The walk stopped at the last page, which it found absent.
  EXPECT_EQ(out, expected);
  for (Address off = 0; off < 0x4000; off += 0x1000)
    EXPECT_FALSE(lookup(b, 0x00010000 + off).present) << off;
}

// A single page takes the new page's way only from a page with a right
// asked for: an absent one and one without such a right map nothing and
// say so, as in a run.
TEST_F(Map_mem, a_single_page_the_source_cannot_give_maps_nothing_and_says_so)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4, R), a, mem(0x00001000, K4)), Map_done);
  struct
  {
    char const *what;
    q7_fpage send;
  } const cases[] = {
    { "absent", mem(0x00002000, K4) },
    { "read-only, asked for writing", mem(0x00001000, K4, W) },
  };
  Mword const b_used = quota_of(b).used();
  for (auto const &c : cases)
    {
      std::string const out = printed([&] {
        EXPECT_EQ(map(a, c.send, b, mem(0x00010000, K4)), Map_nothing) << c.what;
      });
      char expected[200];
      snprintf(expected, sizeof expected,
               "\n\033[31mKERNEL\033[m: Warning: nothing mapped: (Mem_space) from [%p]: %08lx "
               "size: %08lx to [%p]\n",
               static_cast<void *>(a), static_cast<unsigned long>(c.send.base()), 0x1ul,
               static_cast<void *>(b));
      EXPECT_EQ(out, expected) << c.what;
      EXPECT_FALSE(lookup(b, 0x00010000).present) << c.what;
      EXPECT_FALSE(in_db(b, 0x00010000)) << c.what;
      EXPECT_EQ(quota_of(b).used(), b_used) << c.what;
    }
}

TEST_F(Map_mem, requests_that_name_nothing_change_nothing)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  Mword const b_used = quota_of(b).used();
  struct Case
  {
    char const *what;
    q7_fpage send, window;
  };
  Case const cases[] = {
    { "send order 11", mem(0x00001000, 11), mem(0x00001000, K4) },
    { "send order 0", mem(0x00001000, 0), mem(0x00001000, K4) },
    { "window order 11", mem(0x00001000, K4), mem(0x00001000, 11) },
  };
  for (Case const &c : cases)
    {
      std::string const out = printed([&] { EXPECT_EQ(map(a, c.send, b, c.window), Map_done); });
      EXPECT_EQ(out, "") << c.what;
      EXPECT_FALSE(lookup(b, 0x00001000).present) << c.what;
      EXPECT_EQ(quota_of(b).used(), b_used) << c.what;
    }
}

TEST_F(Map_mem, the_kernel_user_pages_are_never_mapped_over)
{
  Space *const a = task(), *const b = task();
  add_kernel_user_pages(b);
  ASSERT_EQ(map(root(), mem(0x80200000, M2), a, mem(0x00200000, M2)), Map_done);
  Mword const b_used = quota_of(b).used();

  // The last 8 KB of the space: the atomics and system-call pages.
  std::string const out = printed([&] {
    EXPECT_EQ(map(a, mem(0x00200000, M2), b, mem(0xffffe000, 13), 0, 0x00200000), Map_done);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(phys_at(b, 0xffffe000), 0x80005000u);
  EXPECT_EQ(phys_at(b, 0xfffff000), 0x80777000u);
  EXPECT_EQ(quota_of(b).used(), b_used);
}

TEST_F(Map_mem, the_whole_space_into_the_whole_space_stops_at_its_top)
{
  Space *const a = task(), *const b = task();
  ASSERT_EQ(map(root(), mem(0x80000000, G1), a, mem(0x40000000, G1)), Map_done);
  ASSERT_EQ(map(root(), mem(0x90000000, K4), a, mem(0xffffd000, K4)), Map_done);
  // 2^31 pages, more than a space has.
  ASSERT_EQ(map(a, q7_fpage(0xfc7), b, q7_fpage(0xfc0)), Map_done);
  EXPECT_EQ(lookup(b, 0x40000000).order, 30u);
  EXPECT_EQ(phys_at(b, 0x7fffffff), 0xbfffffffu);
  EXPECT_EQ(phys_at(b, 0xffffd000), 0x90000000u);
  EXPECT_FALSE(lookup(b, 0x00000000).present);
}

TEST_F(Map_mem, a_quota_too_small_for_a_table_maps_nothing_and_charges_nothing)
{
  Space *const a = task();
  Space *const b = task(L1 + 2 * Table + Node);
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(map(root(), mem(0x80400000, K4), b, mem(0x00400000, K4)), Map_done);
  Mword const used = quota_of(b).used();
  ASSERT_EQ(used, L1 + 2 * Table + Node);

  // Another 2 MB region needs a level-3 table that does not fit.
  EXPECT_EQ(map(a, mem(0x00001000, K4), b, mem(0x00001000, K4)), Map_failed);
  EXPECT_FALSE(lookup(b, 0x00001000).present);
  EXPECT_EQ(quota_of(b).used(), used);
}

// A single page takes the new page's way: the entry goes again when its
// node does not fit, and only the tables stay charged.
TEST_F(Map_mem, a_single_page_whose_node_the_quota_refuses_leaves_no_entry)
{
  Space *const a = task();
  Space *const b = task(L1 + 2 * Table);
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  EXPECT_EQ(map(a, mem(0x00001000, K4), b, mem(0x00001000, K4)), Map_failed);
  EXPECT_FALSE(lookup(b, 0x00001000).present);
  EXPECT_FALSE(in_db(b, 0x00001000));
  EXPECT_EQ(quota_of(b).used(), L1 + 2 * Table);
}

// A single page from the root pager goes in without a search of the
// database: next to an earlier page (the sub-treemaps below the root are
// there) or in a frame nobody had pages of yet (they are built), and a node
// the receiver cannot pay for takes the entry, and what was built for it,
// away again.
TEST_F(Map_mem, single_pages_from_the_root_pager)
{
  Mword const Sub_treemaps = 2 * (28 + 512 * 8 + Node);  // two levels: records, arrays, nodes
  struct
  {
    char const *name;
    Address phys;
    Mword limit;
    Mword result;
    Mword receiver_charged;
    Mword root_charged;  // beyond what it had before
  } const cases[] = {
    { "beside an earlier page", 0x80002000, 1 << 20, Map_done, L1 + 2 * Table + Node, 0 },
    { "in an untouched 1-GB frame", 0xc0005000, 1 << 20, Map_done, L1 + 2 * Table + Node,
      Sub_treemaps },
    { "node refused beside an earlier page", 0x80002000, L1 + 2 * Table, Map_failed,
      L1 + 2 * Table, 0 },
    { "node refused in an untouched 1-GB frame", 0x40005000, L1 + 2 * Table, Map_failed,
      L1 + 2 * Table, 0 },
  };
  Space *const a = task();
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  for (auto const &c : cases)
    {
      Space *const b = task(c.limit);
      Mword const root_used = root()->ram_quota()->used();
      EXPECT_EQ(map(root(), mem(c.phys, K4), b, mem(0x00003000, K4)), c.result) << c.name;
      bool const mapped = c.result == Map_done;
      EXPECT_EQ(lookup(b, 0x00003000).present, mapped) << c.name;
      if (mapped)
        {
          EXPECT_EQ(phys_at(b, 0x00003000), c.phys) << c.name;
        }
      EXPECT_EQ(in_db(b, 0x00003000), mapped) << c.name;
      EXPECT_EQ(quota_of(b).used(), c.receiver_charged) << c.name;
      EXPECT_EQ(root()->ram_quota()->used() - root_used, c.root_charged) << c.name;
      destroy(b);
    }
}

TEST_F(Map_mem, a_quota_too_small_for_a_node_stops_with_the_pages_before_it_mapped)
{
  Space *const a = task();
  Space *const b = task(L1 + 2 * Table + 2 * Node);
  ASSERT_EQ(map(root(), mem(0x80001000, K4), a, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(map(root(), mem(0x80002000, K4), a, mem(0x00002000, K4)), Map_done);
  ASSERT_EQ(map(a, mem(0x00001000, K4), b, mem(0x00001000, K4)), Map_done);
  ASSERT_EQ(quota_of(b).used(), L1 + 2 * Table + Node);

  // Two pages: the second finds no room for its node, its entry goes again.
  EXPECT_EQ(map(a, mem(0x00000000, 14), b, mem(0x00004000, 14)), Map_failed);
  EXPECT_EQ(quota_of(b).used(), L1 + 2 * Table + 2 * Node);
  EXPECT_TRUE(in_db(b, 0x00005000));
  EXPECT_FALSE(lookup(b, 0x00006000).present);
}

}
