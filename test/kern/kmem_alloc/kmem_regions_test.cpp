/*
 * Checks the table that translates between physical and virtual addresses by region. Regions are
 * added with a physical start, a virtual start and a size, and lookups in either direction return
 * No_address for what no region covers. An add is refused when the region is empty, wraps,
 * overlaps another on either side or exceeds the table's capacity.
 */
#include "kern/kmem.h"

#include <gtest/gtest.h>

namespace {

TEST(Kmem_regions, TranslatesThroughTheFirstCoveringRegion)
{
  Kmem::Region_table t;
  ASSERT_TRUE(t.add(0x80000000, 0xf0000000, 0x200000));
  ASSERT_TRUE(t.add(0x9fe00000, 0xf0400000, 0x400000));

  // The first and last byte of both regions. The second one runs from 0x9fe00000 to 0xa01fffff, so
  // its last byte maps to 0xf0400000 + 0x3fffff.
  struct { Address phys, virt; } const cases[] = {
    {0x80000000, 0xf0000000}, {0x801fffff, 0xf01fffff}, {0x9fe00000, 0xf0400000},
    {0xa01fffff, 0xf07fffff},
  };
  for (auto const &c : cases)
    {
      EXPECT_EQ(t.phys_to_virt(c.phys), c.virt);
      EXPECT_EQ(t.virt_to_phys(c.virt), c.phys);
    }
  // Each address lies one byte outside a region, which catches an end that is off by one.
  for (Address outside : {0x7fffffffu, 0x80200000u, 0x9fdfffffu, 0xa0200000u})
    EXPECT_EQ(t.phys_to_virt(outside), Kmem::No_address) << std::hex << outside;
  for (Address outside : {0xefffffffu, 0xf0200000u, 0xf0800000u})
    EXPECT_EQ(t.virt_to_phys(outside), Kmem::No_address) << std::hex << outside;
}

TEST(Kmem_regions, RefusesEmptyOverlappingAndTooManyRegions)
{
  Kmem::Region_table t;
  EXPECT_FALSE(t.add(0x80000000, 0xf0000000, 0));
  ASSERT_TRUE(t.add(0x80200000, 0xf0400000, 0x200000));

  // A region must be disjoint from the existing ones in physical and in virtual space, so each row
  // collides in one of them or wraps. Size 0x200001 from 0x80000000 reaches exactly one byte into
  // the region at 0x80200000.
  struct { Address phys, virt; Mword size; } const overlapping[] = {
    {0x80200000, 0xf1000000, 0x1000},      // same physical start
    {0x80000000, 0xf1000000, 0x200001},    // physical end reaches in
    {0x803ff000, 0xf1000000, 0x2000},      // physical start inside
    {0x80000000, 0xf1000000, 0x1000000},   // physical range around it
    {0x90000000, 0xf05ff000, 0x1000},      // virtual inside
    {0x90000000, 0xf0000000, 0x800000},    // virtual around
    {0xfff00000, 0xf2000000, 0x200000},    // wraps past the end
  };
  for (auto const &c : overlapping)
    EXPECT_FALSE(t.add(c.phys, c.virt, c.size)) << std::hex << c.phys << " " << c.virt;

  EXPECT_TRUE(t.add(0x80400000, 0xf0600000, 0x200000));  // touching both is fine
  EXPECT_TRUE(t.add(0x80000000, 0xf0000000, 0x200000));
  EXPECT_TRUE(t.add(0x90000000, 0xf1000000, 0x200000));
  // Collides with nothing; it is refused because four regions are already in the table.
  EXPECT_FALSE(t.add(0xa0000000, 0xf2000000, 0x200000));  // a fifth
  EXPECT_EQ(t.phys_to_virt(0x90000010), 0xf1000010u);
  // A refused region translates nothing, not even as the newest.
  EXPECT_EQ(t.phys_to_virt(0xa0000010), Kmem::No_address);
  EXPECT_EQ(t.virt_to_phys(0xf2000010), Kmem::No_address);
}

TEST(Kmem_regions, AnEmptyTableTranslatesNothing)
{
  Kmem::Region_table t;
  for (Address a : {0x0u, 0x1000u, 0xffffffffu})
    {
      EXPECT_EQ(t.phys_to_virt(a), Kmem::No_address) << std::hex << a;
      EXPECT_EQ(t.virt_to_phys(a), Kmem::No_address) << std::hex << a;
    }
}

}
