// The copy of the root task's map into the loader's: 40 regions in rounds
// of 31 and 9, names, areas, and the maps that end start-up.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "region_copy.h"

namespace {

using Rilo::Range;

// Stands in for the root task's map: its two lists answer from vectors the test fills, and
// region_asks keeps the address of each region query so that the rounds can be checked.
struct Fake_remote : Rilo::Remote_map
{
  std::vector<Range> regions, areas;
  std::vector<q7_umword_t> region_asks;
  long list_more = 0;                 // answers this many more than there are

  // Takes regions in the vector's order, from the first one whose end is at or above addr, up to
  // Max_listed of them.
  long list(std::vector<Range> const &v, q7_umword_t addr, Range *out)
  {
    long n = 0;
    for (Range const &r : v)
      if (r.end >= addr && n < long(Max_listed))
        out[n++] = r;
    // list_more is added to a reply with entries only, so an exhausted list still answers 0 and
    // ends the copy.
    return n ? n + list_more : 0;
  }
  long get_regions(q7_umword_t addr, Range *out) override
  {
    region_asks.push_back(addr);
    return list(regions, addr, out);
  }
  long get_areas(q7_umword_t addr, Range *out) override { return list(areas, addr, out); }
  long get_info(q7_umword_t addr, char *name, unsigned capacity) override
  {
    // The first region's name cannot be had, which must not keep the region itself out of the map.
    if (addr == 0x10000)
      return -2;
    // The number is the page in decimal: 0x12000 gives "region-18". With 60 more characters the
    // name is longer than a map entry keeps.
    std::string n = "region-" + std::to_string(addr >> 12) + std::string(60, 'x');
    std::size_t const len = std::min<std::size_t>(n.size(), capacity - 1);
    std::memcpy(name, n.data(), len);
    name[len] = 0;
    // The length returned counts the closing zero.
    return long(len + 1);
  }
  Q7::Cap cap() const override { return Q7::Cap(0x10000); }
};

class Region_copy : public ::testing::Test
{
protected:
  Rilo::Map_core map{ 0x1000, 0xbfffffff };
  Fake_remote kiv;
};

}

TEST_F(Region_copy, forty_regions_come_in_two_rounds_as_pager_regions)
{
  for (q7_umword_t i = 0; i < 40; ++i)
    kiv.regions.push_back(Range{ 0x10000 + i * 0x2000, 0x10fff + i * 0x2000 });
  kiv.areas.push_back(Range{ 0x400000, 0x5fffff });
  ASSERT_EQ(Rilo::insert_regions(kiv, map), 0);
  // Region 30 ends at 0x4cfff, so the second round asks from 0x4d000. Region 39 ends at 0x5efff,
  // and the ask from 0x5f000 finds nothing and ends the loop.
  EXPECT_EQ(kiv.region_asks, (std::vector<q7_umword_t>{ 0, 0x10000 + 30 * 0x2000 + 0x1000,
                                                        0x10000 + 39 * 0x2000 + 0x1000 }));
  for (q7_umword_t i = 0; i < 40; ++i) {
    auto const *r = map.find_region(0x10000 + i * 0x2000, 0x10000 + i * 0x2000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->handler.flags(), 0x407);
    EXPECT_EQ(r->handler.memory(), Q7::Cap(0x10000));
    EXPECT_EQ(r->range.end, 0x10fff + i * 0x2000);
  }
  auto const *first = map.find_region(0x10000, 0x10000);
  EXPECT_EQ(first->name_len, 0);
  auto const *second = map.find_region(0x12000, 0x12000);
  // Cut to 40 characters: the nine of "region-18" and 31 of the filler.
  EXPECT_EQ(std::string(second->name, second->name_len),
            ("region-18" + std::string(60, 'x')).substr(0, 40));
  auto const *area = map.find_area(0x500000, 0x500000);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->handler.flags(), 0);
}

TEST_F(Region_copy, maps_that_end_start_up)
{
  struct Case
  {
    char const *what;
    std::vector<Range> regions, areas;
    long list_more;
    long result;
  } const cases[] = {
    { "a region of one byte", { { 0x10000, 0x10000 } }, {}, 0, Rilo::Map_core::Err_no_place },
    { "overlapping regions", { { 0x10000, 0x11fff }, { 0x11000, 0x12fff } }, {}, 0,
      Rilo::Map_core::Err_no_place },
    { "a region below the limits", { { 0x0, 0xfff } }, {}, 0, Rilo::Map_core::Err_no_place },
    { "an area over another", {}, { { 0x400000, 0x4fffff }, { 0x480000, 0x5fffff } }, 0,
      Rilo::Map_core::Err_no_place },
    { "more than a reply holds", { { 0x10000, 0x10fff } }, {}, 31, Rilo::Copy_overrun },
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    // A new map for each case, as an entry left by an earlier one could cause the refusal instead.
    Rilo::Map_core m{ 0x1000, 0xbfffffff };
    Fake_remote k;
    k.regions = c.regions;
    k.areas = c.areas;
    // In the last case one region plus 31 claims 32 entries, one over the 31 a reply holds.
    k.list_more = c.list_more;
    EXPECT_EQ(Rilo::insert_regions(k, m), c.result);
  }
}

TEST_F(Region_copy, a_region_at_the_top_ends_the_listing)
{
  kiv.regions.push_back(Range{ 0xbffff000, 0xbfffffff });
  kiv.areas.push_back(Range{ 0xb0000000, 0xbfffffff });
  // The fixture's map stops at 0xbfffffff and would refuse the top page, so this one reaches to
  // 0xffffffff.
  Rilo::Map_core whole{ 0x1000, 0xffffffff };
  // One past 0xffffffff is 0 in a 32-bit address: asking from there would start the listing over.
  kiv.regions.push_back(Range{ 0xfffff000, 0xffffffff });
  ASSERT_EQ(Rilo::insert_regions(kiv, whole), 0);
  EXPECT_TRUE(whole.find_region(0xfffff000, 0xfffff000));
}
