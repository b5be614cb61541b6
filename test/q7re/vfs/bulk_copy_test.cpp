// The read copy: every length and alignment arrives whole, and nothing
// around the target changes.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "q7/re/vfs/bulk_copy.h"

namespace {

TEST(Bulk_copy, copies_exactly_the_bytes_asked_for)
{
  struct Case { size_t from_offset, to_offset, n; };
  // Lengths lie on both sides of 128, and the offsets shift source and target alike, against each
  // other, or off word alignment.
  Case const cases[] = {
    { 0, 0, 0 },    { 0, 0, 1 },     { 0, 0, 127 },   { 0, 0, 128 },   { 0, 0, 129 },
    { 0, 0, 4096 }, { 0, 0, 4100 },  { 4, 8, 4096 },  { 1, 0, 4096 },  { 0, 2, 300 },
    { 3, 3, 4096 }, { 0, 0, 65536 }, { 12, 4, 1000 },
  };
  enum : size_t { Guard = 64 };
  for (Case const &c : cases)
    {
      // The guard also gives the case of length 0 a real buffer on both sides.
      std::vector<unsigned char> source(c.from_offset + c.n + Guard);
      // 7 is odd, so 256 successive bytes all differ and a copy shifted by less than that is
      // noticed.
      for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<unsigned char>(i * 7 + 1);
      // The target is 0xee throughout, so a write before or behind the copied range shows up.
      std::vector<unsigned char> target(c.to_offset + c.n + Guard, 0xee);
      Vorq::Vfs::bulk_copy(target.data() + c.to_offset, source.data() + c.from_offset, c.n);
      SCOPED_TRACE(testing::Message() << c.from_offset << " " << c.to_offset << " " << c.n);
      for (size_t i = 0; i < c.to_offset; ++i)
        ASSERT_EQ(target[i], 0xee) << i;
      EXPECT_EQ(memcmp(target.data() + c.to_offset, source.data() + c.from_offset, c.n), 0);
      for (size_t i = c.to_offset + c.n; i < target.size(); ++i)
        ASSERT_EQ(target[i], 0xee) << i;
    }
}

}
