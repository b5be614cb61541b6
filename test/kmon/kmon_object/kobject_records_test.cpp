// The binary records of the object-records request: an object's identity
// words around the kind a handler set, and a capability's record.

#include <gtest/gtest.h>

#include <cstring>

#include "kmon/kobject_records.h"

namespace {

// Copies the bytes out, so the offset needs no alignment; the value is in the host's byte order.
Unsigned32 word(Kmon_object_record const &r, unsigned at)
{
  Unsigned32 v;
  std::memcpy(&v, r.bytes + at, 4);
  return v;
}

TEST(Object_records, TheIdSplitsAroundTheKind)
{
  struct Case
  {
    Mword id;
    Unsigned32 w0, w1;
  } const cases[] = {
    { 0x5, 0xa2, 0 },
    { 0x7ffffff, 0xffffffe2, 0 },     // the 27 low bits fill word 0
    { 0x8000001, 0x22, 1 },           // the 28th bit goes to word 1
    { 0xffffffff, 0xffffffe2, 0x1f },
  };
  for (Case const &c : cases)
    {
      Kmon_object_record r = {};
      // The kind is set first, so the header has to keep the low five bits of word 0. For id 5
      // that is 5 << 5 = 0xa0, and with the kind 2 it is 0xa2.
      r.set_kind(Kmon_object_record::Task);
      object_record_header(&r, c.id, -3);
      EXPECT_EQ(word(r, 0), c.w0) << std::hex << c.id;
      // Word 1 takes the id from bit 27 up: 0xffffffff >> 27 = 0x1f.
      EXPECT_EQ(word(r, 4), c.w1) << std::hex << c.id;
      EXPECT_EQ(word(r, 16), 0xfffffffdu);
      EXPECT_EQ(word(r, 20), 0xffffffffu) << "the count is signed 64 bits";
    }
}

TEST(Object_records, ACapabilitysRecord)
{
  Kmon_object_record r;
  // With this fill, the zeros expected below must have been written by mapping_record.
  std::memset(r.bytes, 0xee, sizeof(r.bytes));
  mapping_record(&r, { 0x12, "root-task-name-is-long", 0xf0456010, 0x2a5, 0xf0789003, 0x18 });
  EXPECT_EQ(word(r, 0), 0x12u << 5) << "kind 0";
  EXPECT_EQ(word(r, 24), 0xf0456010u);
  EXPECT_EQ(word(r, 28), 0u);
  EXPECT_EQ(std::memcmp(r.bytes + 32, "root-task-name-i", 16), 0) << "16 bytes of the name";
  EXPECT_EQ(word(r, 48), 0x2a5u);
  // The shift binds tighter than the or, so this puts a little-endian 16-bit value together.
  EXPECT_EQ(r.bytes[52] | r.bytes[53] << 8, 0x1f) << "rights: 3 | (0x18 & 0xfc) | 4";
  EXPECT_EQ(r.bytes[54] | r.bytes[55] << 8, 0x18);
  EXPECT_EQ(word(r, 56), 0xf0789000u) << "the object without the rights bits";
  EXPECT_EQ(word(r, 60), 0u);
  for (unsigned i : { 8u, 12u, 16u, 20u })
    EXPECT_EQ(word(r, i), 0u) << i;

  // The record is not refilled, so a null name has to clear the old one. The id of all ones splits
  // into 0xffffffe0 and 0x1f.
  mapping_record(&r, { ~Mword(0), nullptr, 0x1000, 0, 0x4, 0 });
  EXPECT_EQ(word(r, 0), 0xffffffe0u) << "an unknown space";
  EXPECT_EQ(word(r, 4), 0x1fu);
  EXPECT_EQ(r.bytes[32], 0) << "no name";
  EXPECT_EQ(r.bytes[52], 4);
}

}
