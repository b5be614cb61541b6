// The region map's core: placement, detach, areas, listing and the dump,
// and random sequences checked against a model of pages.

#include "region_map_fixture.h"

#include <map>
#include <random>

namespace Rm_test {

namespace {

// Upper is inclusive, the last managed byte: 16 pages at 0xbfff0000 end exactly at 0xbfffffff and
// fit, while one byte more would not.
enum : q7_umword_t
{
  Lower = 0x1000,
  Upper = 0xbfffffff,
  Search = Vorq::Util::Attach_search,
  In_area = Vorq::Util::Attach_in_area,
  Reserved = Vorq::Util::Region_reserved,
  Free_on_detach = Vorq::Util::Region_free_on_detach,
};

// One attach request and its outcome. placed is compared only when result is 0, so the refused
// rows leave it 0.
struct Placement
{
  char const *what;
  q7_umword_t start;
  q7_umword_t size;
  unsigned flags;
  unsigned char align;
  long result;
  q7_umword_t placed;
};

// Around: a region at 0x200000 (one page), an area [0x400000, 0x5fffff],
// a reserved area [0x800000, 0x8fffff] and a region at 0xbfff0000.
class Placement_test : public Region_map_test, public ::testing::WithParamInterface<Placement>
{};

// Each row builds its own map, so no row sees what another one attached. The snapshot is taken
// after the surroundings are in place, which makes a success exactly one region more than before.
TEST_P(Placement_test, places_or_refuses_and_leaves_the_map_unchanged)
{
  Placement const &p = GetParam();
  Map m(Lower, Upper);
  region(m, 0x200000, 1);
  region(m, 0xbfff0000, 16);
  area(m, 0x400000, 0x200000);
  area(m, 0x800000, 0x100000, Reserved);
  auto const regions_before = ranges(m.regions());

  // attach writes the chosen address back through the pointer, so it works on a copy and p.start
  // stays available for the comparison.
  q7_umword_t s = p.start;
  EXPECT_EQ(m.attach(&s, p.size, ds(7), p.flags, p.align, "n", 1, 0), p.result) << p.what;
  if (p.result == 0)
    {
      EXPECT_EQ(s, p.placed) << p.what;
      EXPECT_EQ(ranges(m.regions()).size(), regions_before.size() + 1);
    }
  else
    {
      // A refusal must leave the caller's address as it was, so that the caller can go on with the
      // start it asked for.
      EXPECT_EQ(s, p.start) << p.what;
      EXPECT_EQ(ranges(m.regions()), regions_before) << p.what;
    }
}

// Addresses are 32-bit: 0x90000000 + 0x80000000 wraps to 0x10000000, so the end would lie below
// the start, and the row is refused with or without Search. For the 2 MiB row, 0x1000 rounds up to
// 0x200000, which is the region's page; 0x400000 is in the area, and 0x600000 is the first free
// multiple. A request for 0x2000 bytes at 0x7ff000 would reach 0x800fff in the reserved area and
// so moves to 0x900000. Alignments 30 and 31 still give an address in range, while 32 has no
// representable step.
INSTANTIATE_TEST_SUITE_P(Rows, Placement_test, ::testing::Values(
  Placement{ "where asked", 0x300000, 0x1000, 0, 12, 0, 0x300000 },
  Placement{ "onto a region", 0x200000, 0x1000, 0, 12, -99, 0 },
  Placement{ "onto an area without in-area", 0x401000, 0x1000, 0, 12, -99, 0 },
  Placement{ "below the lower limit", 0, 0x1000, 0, 12, -99, 0 },
  Placement{ "past the upper limit", 0xbfffe000, 0x4000, 0, 12, -99, 0 },
  Placement{ "wrapping the address space", 0x90000000, 0x80000000, 0, 12, -99, 0 },
  Placement{ "wrapping with search", 0x90000000, 0x80000000, Search, 12, -99, 0 },
  Placement{ "search from the region on", 0x200000, 0x1000, Search, 12, 0, 0x201000 },
  Placement{ "search 2 MiB aligned over region and area", 0x1000, 0x1000, Search, 21, 0,
             0x600000 },
  Placement{ "search skips the reserved area too", 0x7ff000, 0x2000, Search, 12, 0, 0x900000 },
  Placement{ "in an area", 0x402000, 0x1000, In_area, 12, 0, 0x402000 },
  Placement{ "in an area, past its end", 0x5ff000, 0x2000, In_area, 12, -99, 0 },
  Placement{ "in an area by search", 0x400000, 0x3000, In_area | Search, 13, 0, 0x400000 },
  Placement{ "in a reserved area", 0x800000, 0x1000, In_area, 12, -99, 0 },
  Placement{ "in no area", 0x300000, 0x1000, In_area, 12, -99, 0 },
  Placement{ "search with no room left", 0xbffe0000, 0x20000, Search, 12, -99, 0 },
  Placement{ "alignment 32", 0x1000, 0x1000, Search, 32, -99, 0 },
  Placement{ "alignment 255", 0x1000, 0x1000, Search, 255, -99, 0 },
  Placement{ "alignment 31", 0x1000, 0x1000, Search, 31, 0, 0x80000000 },
  Placement{ "alignment 30", 0x1000, 0x1000, Search, 30, 0, 0x40000000 }));

// With map_info answering 1, the place is fixed_lo plus the handler's offset: 0x10000000 + 0x3000
// gives 0x10003000. SetUp resets info but not fixed_lo, so a test that sets info to 1 must set
// fixed_lo too.
TEST_F(Region_map_test, a_fixed_placement_takes_the_handler_offset_and_refuses_another_start)
{
  Map m(Lower, Upper);
  Recording_ops::info = 1;
  Recording_ops::fixed_lo = 0x10000000;
  q7_umword_t s = 0x10003000;
  EXPECT_EQ(m.attach(&s, 0x1000, ds(7, 6, 0x3000), 0, 12, "", 0, 0), 0);
  EXPECT_EQ(s, 0x10003000u);
  s = 0x10000000;
  // Search does not override a fixed place: the start asked for is free, yet the region moves to
  // 0x10000000 + 0x5000.
  EXPECT_EQ(m.attach(&s, 0x1000, ds(7, 6, 0x5000), Search, 12, "", 0, 0), 0);
  EXPECT_EQ(s, 0x10005000u);
  s = 0x10006000;
  // The place for offset 0x5000 is still 0x10005000, which lies below this start and is taken by
  // the attach before, so even Search finds nothing.
  EXPECT_EQ(m.attach(&s, 0x1000, ds(7, 6, 0x5000), Search, 12, "", 0, 0), -99);
  // A negative answer from map_info is not handed through: the caller sees the placement error
  // -99, not -2.
  Recording_ops::info = -2;
  s = 0x20000000;
  EXPECT_EQ(m.attach(&s, 0x1000, ds(7), 0, 12, "", 0, 0), -99);
  EXPECT_EQ(ranges(m.regions()).size(), 2u);
}

// An area may reach past the map's limits, a region may not: neither the
// area's end nor a fixed start lets an attach leave the managed range.
TEST_F(Region_map_test, no_placement_passes_the_upper_limit)
{
  // The area runs from 0xbffc0000 to 0xc00bffff, past the limit 0xbfffffff. In the last row the
  // region at 0xbffd0000 blocks the first try, and the next one, at 0xbffd1000, would end at
  // 0xc0000fff: still in the area but above the limit, so the search must fail.
  Placement const rows[] = {
    { "in the area, inside the limits", 0xbffc0000, 0x1000, In_area, 12, 0, 0xbffc0000 },
    { "in the area, above the limit", 0xc0000000, 0x1000, In_area, 12, -99, 0 },
    { "in the area, across the limit", 0xbffff000, 0x2000, In_area, 12, -99, 0 },
    { "in the area by search, past a region", 0xbffc0000, 0x30000, In_area | Search, 12, -99, 0 },
  };
  for (Placement const &p : rows)
    {
      Map m(Lower, Upper);
      region(m, 0xbffd0000, 1);
      area(m, 0xbffc0000, 0x100000);
      q7_umword_t s = p.start;
      EXPECT_EQ(m.attach(&s, p.size, ds(7), p.flags, p.align, "", 0, 0), p.result) << p.what;
      EXPECT_EQ(s, p.result ? p.start : p.placed) << p.what;
      // The region at 0xbffd0000 is counted in both outcomes, hence one after a refusal and two
      // after a success.
      EXPECT_EQ(ranges(m.regions()).size(), p.result ? 1u : 2u) << p.what;
    }
  // The same limit holds for a fixed place: with offset 0 it is 0xc0000000, the first byte above
  // the managed range.
  Map m(Lower, Upper);
  Recording_ops::info = 1;
  Recording_ops::fixed_lo = 0xc0000000;
  q7_umword_t s = 0xc0000000;
  EXPECT_EQ(m.attach(&s, 0x1000, ds(7), 0, 12, "", 0, 0), -99);
  EXPECT_TRUE(m.regions().empty());
}

TEST_F(Region_map_test, a_refused_record_fails_placement_with_no_place)
{
  Map m(Lower, Upper);
  // The very first record is refused. Placement answers -99 here, as for a range that is taken,
  // whereas a split that gets no record answers -12.
  Refusing_allocator::allow = 0;
  q7_umword_t s = 0x10000;
  EXPECT_EQ(m.attach(&s, 0x1000, ds(7), 0, 12, "", 0, 0), -99);
  EXPECT_EQ(m.reserve_area(&s, 0x1000, 0, 12), -99);
  EXPECT_TRUE(m.regions().empty());
  EXPECT_TRUE(m.areas().empty());
}

// One detach call, the answer it gives and the map it leaves. part, like the pairs in left, has an
// inclusive end.
struct Detach_row
{
  char const *what;
  q7_umword_t addr;
  q7_umword_t size;
  unsigned flags;
  // 0 when a whole region went, 1 when its head or tail was cut off, 2 when it was split, and -2
  // when nothing met the range. 4 is added when another region still meets the range: a cut tail
  // with a neighbour left over gives 1 + 4 = 5.
  long result;
  Region_range part;
  // The capability given at attach, slot << 12, so slot 5 reads 0x5000. It is reported for a whole
  // removal and for a split, but a cut head or tail yields Q7_CAP_NONE.
  q7_umword_t cap;
  std::vector<std::pair<q7_umword_t, q7_umword_t>> left;
  // Offsets into the backing, not addresses: the page at 0x11000 is 0x1000 into the region, so it
  // is cleared at 0x100000 + 0x1000 = 0x101000.
  std::vector<Clear> cleared;
};

// A three-page 'D' region at 0x10000 of slot 5 at offset 0x100000, named,
// and a page at 0x14000.
class Detach_test : public Region_map_test, public ::testing::WithParamInterface<Detach_row>
{};

TEST_P(Detach_test, detaches_clears_and_drops_names)
{
  Detach_row const &d = GetParam();
  Map m(Lower, Upper);
  // Flag 0x200 is what makes a detach clear the pages. The second region lacks it, so removing
  // that one records no clear.
  region(m, 0x10000, 3, ds(5, 0x206, 0x100000), "image");
  region(m, 0x14000, 1, ds(6));
  Map::Detached out{};
  EXPECT_EQ(m.detach(d.addr, d.size, d.flags, &out), d.result) << d.what;
  EXPECT_EQ(ranges(m.regions()), d.left) << d.what;
  EXPECT_EQ(Recording_ops::clears, d.cleared) << d.what;
  if (d.result < 0)
    return;
  EXPECT_EQ(out.part.start, d.part.start) << d.what;
  EXPECT_EQ(out.part.end, d.part.end) << d.what;
  EXPECT_EQ(out.cap, d.cap) << d.what;
  // The callback returns false to keep the walk going over every region. What is left of the
  // three-page region lies below 0x14000, and any piece shorter than 0x3000 must have lost its
  // name; the neighbour page is skipped because it was never cut.
  m.regions().find_first([&](Map::Record const *r) {
    if (r->range.start < 0x14000 && r->range.size() != 0x3000)
      {
        EXPECT_EQ(r->name_len, 0u) << d.what;
      }
    return false;
  });
}

using P = std::pair<q7_umword_t, q7_umword_t>;
// A detach takes at most one region per call and reports only the overlap: 0xf000 with size 0x2000
// reaches 0x10fff, so the part is just the page at 0x10000. Flag 2 widens the request to the whole
// region it touches, and flag 4 keeps the pages from being cleared. In the last row 0x14000 +
// 0xfffff000 overflows 32 bits and counts as reaching the top of the address space.
INSTANTIATE_TEST_SUITE_P(Rows, Detach_test, ::testing::Values(
  Detach_row{ "the middle page splits", 0x11000, 0x1000, 0, 2, { 0x11000, 0x11fff }, 0x5000,
              { P{ 0x10000, 0x10fff }, P{ 0x12000, 0x12fff }, P{ 0x14000, 0x14fff } },
              { Clear{ 0x101000, 0x1000 } } },
  Detach_row{ "the middle page kept", 0x11000, 0x1000, 4, 2, { 0x11000, 0x11fff }, 0x5000,
              { P{ 0x10000, 0x10fff }, P{ 0x12000, 0x12fff }, P{ 0x14000, 0x14fff } }, {} },
  Detach_row{ "one page with overlap removes all", 0x11000, 0x1000, 2, 0, { 0x10000, 0x12fff },
              0x5000, { P{ 0x14000, 0x14fff } }, { Clear{ 0x100000, 0x3000 } } },
  Detach_row{ "the head", 0xf000, 0x2000, 0, 1, { 0x10000, 0x10fff }, Q7_CAP_NONE,
              { P{ 0x11000, 0x12fff }, P{ 0x14000, 0x14fff } }, { Clear{ 0x100000, 0x1000 } } },
  Detach_row{ "the tail", 0x12000, 0x1000, 0, 1, { 0x12000, 0x12fff }, Q7_CAP_NONE,
              { P{ 0x10000, 0x11fff }, P{ 0x14000, 0x14fff } }, { Clear{ 0x102000, 0x1000 } } },
  Detach_row{ "whole, another still meets the range", 0x10000, 0x5000, 0, 4,
              { 0x10000, 0x12fff }, 0x5000, { P{ 0x14000, 0x14fff } },
              { Clear{ 0x100000, 0x3000 } } },
  Detach_row{ "the tail, another still meets the range", 0x12000, 0x3000, 0, 5,
              { 0x12000, 0x12fff }, Q7_CAP_NONE, { P{ 0x10000, 0x11fff }, P{ 0x14000, 0x14fff } },
              { Clear{ 0x102000, 0x1000 } } },
  Detach_row{ "nothing there", 0x13000, 0x1000, 0, -2, {}, 0,
              { P{ 0x10000, 0x12fff }, P{ 0x14000, 0x14fff } }, {} },
  Detach_row{ "size 0", 0x10000, 0, 0, -2, {}, 0,
              { P{ 0x10000, 0x12fff }, P{ 0x14000, 0x14fff } }, {} },
  Detach_row{ "to the end of the address space", 0x14000, 0xfffff000, 0, 0,
              { 0x14000, 0x14fff }, 0x6000, { P{ 0x10000, 0x12fff } }, {} }));

TEST_F(Region_map_test, a_split_without_memory_leaves_the_map_and_the_pages_alone)
{
  Map m(Lower, Upper);
  region(m, 0x10000, 3, ds(5, 0x206), "image");
  // Set only after the region is attached, since that needs a record too. Cutting out the middle
  // page needs one more for the tail, and it must be obtained before the region, its name or its
  // pages are touched.
  Refusing_allocator::allow = 0;
  Map::Detached out{};
  EXPECT_EQ(m.detach(0x11000, 0x1000, 0, &out), -12);
  EXPECT_EQ(ranges(m.regions()), (std::vector<P>{ P{ 0x10000, 0x12fff } }));
  EXPECT_EQ(m.regions().root()->name_len, 5u);
  EXPECT_TRUE(Recording_ops::clears.empty());
}

TEST_F(Region_map_test, the_split_tail_keeps_the_backing_further_on)
{
  Map m(Lower, Upper);
  region(m, 0x10000, 4, ds(5, 0x6, 0x7000));
  Map::Detached out{};
  ASSERT_EQ(m.detach(0x11000, 0x1000, 0, &out), 2);
  Map::Record *tail = m.find_region(0x12000, 0x12000);
  ASSERT_TRUE(tail);
  // The tail starts two pages into the region, so its offset is 0x7000 + 0x2000 = 0x9000. Left at
  // 0x7000, it would map the wrong pages of the same memory.
  EXPECT_EQ(tail->handler.offset(), 0x9000u);
  EXPECT_EQ(tail->handler.memory(), Q7::Cap(0x5000));
  EXPECT_EQ(m.find_region(0x10000, 0x10000)->handler.offset(), 0x7000u);
}

TEST_F(Region_map_test, areas_refuse_overlap_and_search_upward)
{
  Map m(Lower, Upper);
  area(m, 0x100000, 0x10000);
  q7_umword_t s = 0x108000;
  EXPECT_EQ(m.reserve_area(&s, 0x10000, 0, 12), -99);
  EXPECT_EQ(m.reserve_area(&s, 1, 0, 12), -99);
  // The refused calls left s at 0x108000, inside the first area; the search goes up from there to
  // 0x110000, directly behind that area's end.
  EXPECT_EQ(m.reserve_area(&s, 0x10000, Search, 12), 0);
  EXPECT_EQ(s, 0x110000u);
  s = 0x90000000;
  EXPECT_EQ(m.reserve_area(&s, 0x80000000, 0, 12), -99);
  s = 0;
  EXPECT_EQ(m.reserve_area(&s, 0x1000, Search, 255), -99);
  EXPECT_EQ(ranges(m.areas()), (std::vector<P>{ P{ 0x100000, 0x10ffff }, P{ 0x110000, 0x11ffff } }));
  // Any address within an area names it, here its last byte. The second call finds nothing and
  // answers -2.
  EXPECT_EQ(m.free_area(0x10ffff), 0);
  EXPECT_EQ(m.free_area(0x10ffff), -2);
  EXPECT_EQ(ranges(m.areas()), (std::vector<P>{ P{ 0x110000, 0x11ffff } }));
}

TEST_F(Region_map_test, an_area_search_in_areas_ends_at_the_limit)
{
  // With 0x40000 the free-space search leaves areas alone, so the area
  // step walks above each; at the top it must stop rather than start over.
  Map m(0x1000, 0x3fff);
  area(m, 0x1000, 0x2000);
  q7_umword_t s = 0x1000;
  // Above the area only the page at 0x3000 is left, and 0x2000 bytes from there would end at
  // 0x4fff, past the limit 0x3fff.
  EXPECT_EQ(m.reserve_area(&s, 0x2000, Search | In_area, 12), -99);
  EXPECT_EQ(ranges(m.areas()).size(), 1u);
}

TEST_F(Region_map_test, listing_forty_regions_takes_two_replies)
{
  Map m(Lower, Upper);
  for (unsigned i = 0; i < 40; ++i)
    region(m, 0x100000 + i * 0x2000, 1);
  Region_range r[Map::Max_listed];
  ASSERT_EQ(m.list(m.regions(), 0, r), 31u);
  EXPECT_EQ(r[0].start, 0x100000u);
  EXPECT_EQ(r[30].end, 0x100000u + 30 * 0x2000 + 0xfff);
  // A listing goes on at the last end plus one. A full reply holds 31 ranges, so 40 regions leave
  // 9 for the second call.
  ASSERT_EQ(m.list(m.regions(), r[30].end + 1, r), 9u);
  EXPECT_EQ(r[0].start, 0x100000u + 31 * 0x2000);
  EXPECT_EQ(r[8].start, 0x100000u + 39 * 0x2000);
  // 0x101000 lies in the gap behind the first region, so that one is left out and the listing
  // starts with the next, at 0x102000.
  EXPECT_EQ(m.list(m.regions(), 0x100000u + 0x1000, r), 31u);
  EXPECT_EQ(r[0].start, 0x102000u);
}

// Both ranges end at 0xffffffff, where end + 1 wraps to 0. A walk that went on from there would
// report the same range again, so exactly one entry is expected.
TEST_F(Region_map_test, listing_stops_at_the_top_of_the_address_space)
{
  Map m(0, 0xffffffff);
  region(m, 0xfffff000, 1);
  area(m, 0xffffe000, 0x2000);
  Region_range r[Map::Max_listed];
  EXPECT_EQ(m.list(m.regions(), 0, r), 1u);
  EXPECT_EQ(m.list(m.areas(), 0xffffffff, r), 1u);
}

TEST_F(Region_map_test, the_dump_shows_areas_and_regions_in_order)
{
  Map m(Lower, Upper);
  area(m, 0x800000, 0x100000, Reserved);
  // Attached before the region at 0x10000 but printed after it: the dump follows addresses, not
  // the order of attaching.
  region(m, 0x20000, 2, ds(0x1a, 0x205, 0x3000), "rom/hello");
  m.find_region(0x20000, 0x20000)->name_offset = 0x1000;
  region(m, 0x10000, 1, ds(3, 0x6));
  testing::internal::CaptureStdout();
  m.dump();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Region mapping: limits [1000-bfffffff]\n"
            " Area map:\n"
            "  [    800000-    8fffff] -> flags=800\n"
            " Region map:\n"
            "  0000010000-0000010fff ds=0003@0000000 rw----/0006 0000000:  \n"
            "  0000020000-0000021fff ds=001a@0003000 r-xD--/0205 0001000: rom/hello \n");
}

// Random attaches and detaches over a small space, against a model of
// which pages are mapped.
struct Page_model
{
  // 64 pages from 0x10000, so the managed space ends at 0x4ffff.
  static constexpr q7_umword_t Base = 0x10000, Pages = 64;
};

// Relies on find_first visiting regions by ascending address: if each start lies above the
// previous end, no two overlap. Touching regions are allowed.
void check_invariants(Map const &m)
{
  q7_umword_t prev_end = 0;
  bool first = true;
  m.regions().find_first([&](Map::Record const *r) {
    EXPECT_LE(r->range.start, r->range.end);
    EXPECT_GE(r->range.start, m.lower_limit());
    EXPECT_LE(r->range.end, m.upper_limit());
    if (!first)
      {
        EXPECT_GT(r->range.start, prev_end);
      }
    first = false;
    prev_end = r->range.end;
    EXPECT_LE(r->name_len, 40u);
    return false;
  });
}

TEST_F(Region_map_test, random_sequences_agree_with_a_page_model)
{
  for (unsigned seed = 1; seed <= 20; ++seed)
    {
      // Seeds are fixed, so the seed and step in a failure message are enough to replay the
      // sequence.
      std::mt19937 rng(seed);
      Map m(Page_model::Base, Page_model::Base + Page_model::Pages * 4096 - 1);
      std::map<q7_umword_t, bool> model;     // page -> mapped
      for (unsigned step = 0; step < 400; ++step)
        {
          // Starts two pages below the base and can go up to 0x51000, two pages past the last one,
          // so requests also cross both limits.
          q7_umword_t const page = Page_model::Base - 0x2000 + (rng() % (Page_model::Pages + 4)) * 4096;
          unsigned const pages = 1 + rng() % 6;
          if (rng() % 2)
            {
              bool fits = page >= Page_model::Base
                          && page + pages * 4096 <= Page_model::Base + Page_model::Pages * 4096;
              // Reading model[] inserts false for a page it has not seen, so unknown pages count
              // as free.
              for (unsigned i = 0; fits && i < pages; ++i)
                fits = !model[page + i * 4096];
              q7_umword_t s = page;
              long const r = m.attach(&s, pages * 4096, ds(5), 0, 12, "x", 1, 0);
              ASSERT_EQ(r, fits ? 0 : -99) << "seed " << seed << " step " << step;
              if (fits)
                for (unsigned i = 0; i < pages; ++i)
                  model[page + i * 4096] = true;
            }
          else
            {
              Map::Detached out{};
              long const r = m.detach(page, pages * 4096, 0, &out);
              bool any = false;
              for (unsigned i = 0; i < pages; ++i)
                any |= model[page + i * 4096];
              ASSERT_EQ(r >= 0, any) << "seed " << seed << " step " << step;
              // The model drops only the reported part, because one call may leave other regions
              // in the range mapped. The end is inclusive: for 0x10000 to 0x10fff the loop runs
              // once.
              if (r >= 0)
                for (q7_umword_t a = out.part.start; a <= out.part.end; a += 4096)
                  model[a] = false;
            }
          check_invariants(m);
          // The whole space is compared after each step, so a change outside the requested range
          // shows up at once.
          for (unsigned i = 0; i < Page_model::Pages; ++i)
            {
              q7_umword_t const a = Page_model::Base + i * 4096;
              ASSERT_EQ(m.find_region(a, a + 4095) != nullptr, model[a])
                  << "seed " << seed << " step " << step << " page " << std::hex << a;
            }
        }
    }
}

}

}
