// The stage-2 encodings of every rights and memory-type combination.

#include "kern/arm/stage2_pte.h"

#include <gtest/gtest.h>

namespace {

using namespace Stage2_pte;

// Each row gives the rights and type passed to leaf(), the low bits expected back, and whether
// execution is barred.
struct Encoding
{
  Mword rights;
  Mword type;
  Unsigned32 low;    // without the type bits and the address
  bool xn;
};

constexpr Mword None = 0, W = R_w, R = R_r, X = R_x;

// X alone has the row of R | X, since 0x40 (read) is set in both; W adds 0x80, so R | W | X cached
// is 0x3fc.
constexpr Encoding encodings[] = {
  { None, Type_cached, 0x33c, true },      { None, Type_uncached, 0x314, true },
  { None, Type_device, 0x300, true },
  { W, Type_cached, 0x3bc, true },         { W, Type_uncached, 0x394, true },
  { W, Type_device, 0x380, true },
  { R, Type_cached, 0x37c, true },         { R, Type_uncached, 0x354, true },
  { R, Type_device, 0x340, true },
  { R | X, Type_cached, 0x37c, false },    { R | X, Type_uncached, 0x354, false },
  { R | X, Type_device, 0x340, false },
  { X, Type_cached, 0x37c, false },        { X, Type_uncached, 0x354, false },
  { X, Type_device, 0x340, false },
  { R | W, Type_cached, 0x3fc, true },     { R | W, Type_uncached, 0x3d4, true },
  { R | W, Type_device, 0x3c0, true },
  { W | X, Type_cached, 0x3fc, false },    { W | X, Type_uncached, 0x3d4, false },
  { W | X, Type_device, 0x3c0, false },
  { R | W | X, Type_cached, 0x3fc, false },
};

TEST(Stage2_pte, EveryRightsAndTypeCombinationEncodesAsTheTableSays)
{
  Unsigned64 const phys = 0x8765a000;
  for (Encoding const &c : encodings)
    {
      SCOPED_TRACE(testing::Message() << "rights " << c.rights << " type " << c.type);
      Unsigned64 const page = leaf(phys, c.rights, c.type, true);
      Unsigned64 const block = leaf(phys, c.rights, c.type, false);
      // A page ends in binary 11 and a block in 01, both with 0x400 set: R and cached gives
      // 0x8765a000 | 0x37c | 0x403 = 0x8765a77f for the page.
      EXPECT_EQ(Unsigned32(page), phys | c.low | 0x403);
      EXPECT_EQ(Unsigned32(block), phys | c.low | 0x401);
      // Bit 22 of the upper half is bit 54 of the entry. The whole half is compared, so a stray
      // high bit fails too.
      EXPECT_EQ(page >> 32, c.xn ? 1u << 22 : 0u);
      EXPECT_EQ(block >> 32, page >> 32);
    }
}

TEST(Stage2_pte, RightsAndTypeReadBackWithTheUserBit)
{
  for (Encoding const &c : encodings)
    {
      Unsigned64 const e = leaf(0x1000, c.rights, c.type, true);
      // Reading back is not the exact inverse of leaf(): R_u is set even for None, and X alone
      // returns as R | X.
      Mword expected = R_u | (c.rights & R_w);
      if (c.rights & (R_r | R_x))
        expected |= R_r;
      if (c.rights & R_x)
        expected |= R_x;
      EXPECT_EQ(rights_of(e), expected) << c.rights;
      EXPECT_EQ(type_of(e), c.type);
    }
}

TEST(Stage2_pte, KernelUserPagesAreReadOnlyExecutableWriteBack)
{
  // 0x77f is the table's 0x37c for R | X cached, combined with 0x403 for a page.
  EXPECT_EQ(leaf(0x80123000, R_r | R_x, Type_cached, true), 0x80123000u | 0x77fu);
}

TEST(Stage2_pte, TablesAreNotLeavesAtBlockLevels)
{
  EXPECT_TRUE(is_table(table(0x80004000)));
  EXPECT_FALSE(is_table(leaf(0x80000000, R_r, Type_cached, false)));
  // An empty entry must not be followed as a table.
  EXPECT_FALSE(is_table(0));
}

}
