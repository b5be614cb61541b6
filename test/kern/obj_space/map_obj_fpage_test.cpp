// Capability flexpages: where a send flexpage lands in a window, the rights
// the control word passes on, and the range an unmap flexpage names.

#include <gtest/gtest.h>

#include "obj_space_fixture.h"

namespace {

using namespace Obj_space_test;
using Test_kobjects::Test_gate;

// A capability flexpage: base index, order in slots, rights bits 0 to 3.
q7_fpage caps(Mword index, Mword order, Mword rights)
{
  // The index starts at bit 12 and the order at bit 6: caps(0x20, 4, 0xf) is 0x20000 | 0x100 |
  // 0x30 | 0xf = 0x2013f.
  return q7_fpage((index << 12) | (order << 6) | 0x30 | rights);
}

q7_fpage const whole_space(0xfc0);

struct Map_obj_fpage_test : testing::Test, Fixture
{
  Space a, b;
};

TEST_F(Map_obj_fpage_test, ControlWordPassesCountedAndObjectRights)
{
  Test_gate g;
  g.put_answer = false;
  create_in(g.control(), a, 5);
  // Bits 0xe0 of the control word pass the object rights and 0x10 withholds the counted right. So
  // 0xf8 turns 0xff into 0xef, and 0x08 turns it into 0x1f.
  struct
  {
    char const *what;
    Mword control;
    Unsigned8 rights;
    bool control_iface;
    Signed32 count_growth;
  } const cases[] = {
    { "0xe8: everything", 0xe8, 0xff, true, 1 },
    { "8: counted, object rights withheld", 0x08, 0x1f, false, 1 },
    { "0xf8: not counted, object rights passed", 0xf8, 0xef, true, 0 },
    { "0x18: neither", 0x18, 0x0f, false, 0 },
  };
  // Each case gets a slot of its own, 9 to 12; in a shared slot the rights would merge with those
  // of the case before.
  Mword r = 9;
  for (auto const &c : cases)
    {
      // Read anew for each case, since the earlier capabilities stay and keep their counts.
      Signed32 const before = g.cap_ref_count;
      EXPECT_EQ(map_obj_fpage(&a.obj, caps(5, 0, 0xf), &b.obj, caps(r, 0, 0), Map_control(c.control), &reap),
                Map_done) << c.what;
      Obj_space::Entry const *const e = b.obj.entry(r);
      EXPECT_EQ(e->rights(), c.rights) << c.what;
      // The entry names the control interface only where object rights were passed.
      EXPECT_EQ(e->iface(), c.control_iface ? g.control() : g.plain()) << c.what;
      EXPECT_EQ(g.cap_ref_count - before, c.count_growth) << c.what;
      ++r;
    }
  // Slots 9 to 12 of b still name the gate, two of them counted. The deleting unmap of the slot in
  // a must take them too.
  unmap_obj_fpage(&a.obj, caps(5, 0, 0xf), 0xc0000002, &reap);
  EXPECT_TRUE(list_of(g.plain()).empty());
}

TEST_F(Map_obj_fpage_test, SendBaseChoosesWhatLandsWhere)
{
  Kobject_iface *o[16];
  for (Mword i = 0; i < 16; ++i)
    create_in(o[i] = obj("o" + std::to_string(i)), a, 0x20 + i);
  // The send base is the control word from bit 12 up. A larger send flexpage uses it to choose the
  // source, 0x23008 >> 12 = 0x23; a larger window uses it to choose the target, 0x1c0008 >> 12 =
  // 0x1c0. With equal sizes it plays no part.
  struct
  {
    char const *what;
    q7_fpage send, window;
    Mword control;
    Mword from, to, count;  // a's [from, from + count) lands at b's to
  } const cases[] = {
    { "16 into one slot: the send base picks 0x23", caps(0x20, 4, 0xf), caps(5, 0, 0), 0x23008, 0x23, 5, 1 },
    { "16 into the whole space at the send base", caps(0x20, 4, 0xf), whole_space, 0x1000008, 0x20, 0x1000, 16 },
    { "one into 256 at the send base", caps(0x2f, 0, 0xf), caps(0x100, 8, 0), 0x1c0008, 0x2f, 0x1c0, 1 },
    { "base bits below the size are ignored", caps(0x27, 4, 0xf), caps(0x4b, 4, 0), 0x8, 0x20, 0x40, 16 },
  };
  for (auto const &c : cases)
    {
      EXPECT_EQ(map_obj_fpage(&a.obj, c.send, &b.obj, c.window, Map_control(c.control), &reap), Map_done)
        << c.what;
      for (Mword i = 0; i < c.count; ++i)
        {
          Obj_space::Entry const *const e = b.obj.entry(c.to + i);
          ASSERT_NE(e, nullptr) << c.what;
          EXPECT_EQ(e->iface(), o[c.from - 0x20 + i]) << c.what << " slot " << i;
        }
      // Nothing landed beside the range.
      size_t in_b = 0;
      // Each object has one capability in a, so the rest of its list must be in b.
      for (Kobject_iface *x : o)
        in_b += list_of(x).size() - 1;
      EXPECT_EQ(in_b, c.count) << c.what;
      // Empties b, so the next case counts from zero. a keeps its capabilities, hence nothing may
      // reach the reap list.
      unmap_obj_fpage(&b.obj, q7_fpage(0xfcf), Unmap_self, &reap);
      ASSERT_TRUE(reap.empty());
    }
}

TEST_F(Map_obj_fpage_test, NothingMappableChangesNothing)
{
  Kobject_iface *const o = obj("o");
  create_in(o, a, 5);
  // 0xb is 0xf without bit 2, the capability right; 0x40000 is one past the last slot, 0x3ffff.
  struct { char const *what; q7_fpage send, window; Mword result; } const cases[] = {
    { "send flexpage without the capability right", caps(5, 0, 0xb), caps(9, 0, 0), Map_nothing },
    { "window beyond the table", caps(5, 0, 0xf), caps(0x40000, 0, 0), Map_nothing },
    { "window at the last slot but one page of room", caps(5, 0, 0xf), caps(0x3ffff, 0, 0), Map_done },
  };
  for (auto const &c : cases)
    {
      testing::internal::CaptureStdout();
      EXPECT_EQ(map_obj_fpage(&a.obj, c.send, &b.obj, c.window, Map_control(0), &reap), c.result) << c.what;
      std::string const out = testing::internal::GetCapturedStdout();
      // The warning has to appear exactly when the result is Map_nothing, so a successful map
      // stays silent.
      EXPECT_EQ(out.find("nothing mapped: (Obj_space)") != std::string::npos, c.result == Map_nothing) << c.what;
    }
  EXPECT_EQ(list_of(o).size(), 2u) << "only the last case mapped";
}

TEST_F(Map_obj_fpage_test, UnmapFlexpageNamesItsAlignedRange)
{
  // An order of 3 covers 8 slots, so 0x47 is rounded down to 0x40 and slots 0x40 to 0x47 go.
  struct { char const *what; q7_fpage f; Mword first, count; } const cases[] = {
    { "one slot", caps(0x41, 0, 0xf), 0x41, 1 },
    { "base rounded down to the size", caps(0x47, 3, 0xf), 0x40, 8 },
    { "order above 31 is the whole table", q7_fpage(0x7f0 | 0xf), 0, Obj_space::Map_max },
    { "the whole space", q7_fpage(0xfcf), 0, Obj_space::Map_max },
  };
  for (auto const &c : cases)
    {
      Kobject_iface *const o = obj(c.what);
      // 0x3f and 0x48 lie just outside the 8-slot range and 0x3ffff is the last slot, so a range
      // one too wide or too short shows up.
      for (Mword i : { 0x3fu, 0x40u, 0x41u, 0x47u, 0x48u, 0x3ffffu })
        create_in(o, a, i);
      // create_in replaced the previous case's leftovers.
      EXPECT_EQ(unmap_obj_fpage(&a.obj, c.f, Unmap_self, &reap), 0u);
      // The lower bound is tested first because i - c.first is unsigned and would wrap for a
      // smaller i.
      for (Mword i : { 0x3fu, 0x40u, 0x41u, 0x47u, 0x48u, 0x3ffffu })
        EXPECT_EQ(a.obj.entry(i)->present(), !(i >= c.first && i - c.first < c.count)) << c.what << " " << i;
    }
}

}
