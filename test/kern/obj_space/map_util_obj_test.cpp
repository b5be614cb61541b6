// Map, grant and unmap of capabilities between object spaces, and the
// kernel's entry of a new object, with the edge cases of each.

#include <gtest/gtest.h>

#include "kern/kobject_mapdb.h"

#include "obj_space_fixture.h"

namespace {

using namespace Obj_space_test;
using Test_kobjects::log;
using Test_kobjects::Test_gate;
typedef std::vector<Obj_space::Entry const *> Entries;
typedef std::vector<std::string> Log;

// The spaces belong to the derived struct, so they are destroyed before the Fixture base with its
// objects, reap list and environment. Entries still left in a table at the end of a test therefore
// go while the objects they name exist.
struct Map_util_obj_test : testing::Test, Fixture
{
  Space a, b, c;

  // Runs f with the console captured and returns what it printed.
  template<typename F>
  std::string printed(F f)
  {
    // Google Test allows one stdout capture at a time, so f must not start another one itself, and
    // what it prints is missing from the test's own output.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }

  // Gives a null pointer for an index beyond the table or one whose table page was not taken yet.
  // A test may dereference the result only where an earlier step put something on that page;
  // emptying a slot leaves the page in place.
  Obj_space::Entry *at(Space &s, Mword i) { return s.obj.entry(i); }
};

TEST_F(Map_util_obj_test, CreatorGetsEveryRightAndTheOnlyCountedReference)
{
  Kobject_iface *const o = obj("o");
  ASSERT_TRUE(map_obj_initially(o, &a.obj, 5, &reap));
  Obj_space::Entry const *const e = at(a, 5);
  EXPECT_EQ(e->obj & 3, 3u);
  // A full set of rights is split up: the low two bits sit in obj, 0xf8 in rights_byte, and 0x04,
  // which stands for the capability itself, is what rights() reports on top: 0x03 + 0xf8 + 0x04 =
  // 0xff.
  EXPECT_EQ(e->rights_byte, 0xf8);
  EXPECT_EQ(o->map_root()->cap_ref_count, 1);
  EXPECT_EQ(list_of(o), Entries { e });


  // Again into a slot that names it with fewer rights: they are completed.
  ASSERT_EQ(obj_map(&a.obj, 5, 1, &b.obj, 9, &reap, false, 0x07), Map_done);
  // The slot held 0x07, which lacks the counted bit 0x10. Completing the rights to 0xff sets that
  // bit, so the count rises from 1 to 2, while the list keeps its two entries because the slot is
  // upgraded in place.
  ASSERT_TRUE(map_obj_initially(o, &b.obj, 9, &reap));
  EXPECT_EQ(at(b, 9)->rights(), 0xff);
  EXPECT_EQ(o->map_root()->cap_ref_count, 2) << "b's entry is counted now";
  EXPECT_EQ(list_of(o).size(), 2u);
}

TEST_F(Map_util_obj_test, CreatingIntoAnOccupiedSlotUnmapsTheOldObject)
{
  Kobject_iface *const old = obj("old"), *const o = obj("new");
  create_in(old, a, 5);
  ASSERT_TRUE(map_obj_initially(o, &a.obj, 5, &reap));
  EXPECT_EQ(at(a, 5)->iface(), o);
  EXPECT_TRUE(list_of(old).empty());
  reap.process();
  // The removed object is only queued until process() runs. It is destroyed first, then a grace
  // period passes, and the reference is put last, so that a reader who still found the old pointer
  // is done with it by then.
  EXPECT_EQ(log(), (Log { "destroy old", "rcu_wait", "put old" }));
}

TEST_F(Map_util_obj_test, CreatingBeyondTheTableOrTheQuotaFails)
{
  Kobject_iface *const o = obj("o");
  EXPECT_FALSE(map_obj_initially(o, &a.obj, Obj_space::Map_max, &reap));
  // A first entry costs two pages, the table's first level and the page with the slot. With one
  // page of quota the call must fail and leave nothing charged, not even the first level.
  Space poor(Page);
  EXPECT_FALSE(map_obj_initially(o, &poor.obj, 0, &reap));
  EXPECT_EQ(poor.quota.used(), 0u);
  EXPECT_TRUE(list_of(o).empty());
}

TEST_F(Map_util_obj_test, MapPassesTheRightsItIsGiven)
{
  struct
  {
    // The target gets the intersection of the map's rights and the source's. A source byte of 0x08
    // makes the source 0x08 + 0x04 + 0x03 = 0x0f, so a map with 0xff yields 0x0f; bit 0x10 is
    // missing there and the count does not grow.
    char const *what;
    Unsigned8 rights;        // the map's
    Unsigned8 src_byte;      // the source entry's rights byte
    Unsigned8 dst_rights;    // what the target gets
    Signed32 count_growth;
  } const cases[] = {
    { "all: counted like the source", 0xff, 0xf8, 0xff, 1 },
    { "without object rights", 0x1f, 0xf8, 0x1f, 1 },
    { "uncounted", 0x0f, 0xf8, 0x0f, 0 },
    { "from an uncounted source", 0xff, 0x08, 0x0f, 0 },
    { "operation right 1 withheld", 0xfd, 0xf8, 0xfd, 1 },
  };
  for (auto const &c : cases)
    {
      Kobject_iface *const o = obj(c.what);
      create_in(o, a, 5);
      // Written straight into the entry, so the reference count does not follow. The count is read
      // after this and compared as a difference, which keeps the creator's own reference out of
      // the result.
      at(a, 5)->rights_byte = c.src_byte;
      Signed32 const before = o->map_root()->cap_ref_count;

      EXPECT_EQ(obj_map(&a.obj, 5, 1, &b.obj, 9, &reap, false, c.rights), Map_done) << c.what;
      EXPECT_EQ(at(b, 9)->iface(), o) << c.what;
      EXPECT_EQ(at(b, 9)->rights(), c.dst_rights) << c.what;
      EXPECT_EQ(o->map_root()->cap_ref_count - before, c.count_growth) << c.what;
      EXPECT_EQ(list_of(o), (Entries { at(b, 9), at(a, 5) })) << c.what;
      // The creator's entry was counted when it was made, so its byte must say so again before the
      // entry is removed, or the cases with a reduced source would go through the unmap in a state
      // the count does not match.
      at(a, 5)->rights_byte = 0xf8;
      unmap_obj_range(&a.obj, 5, 1, 0xf, Unmap_self | Unmap_delete_all, &reap);
      EXPECT_TRUE(list_of(o).empty()) << c.what;
    }
}

TEST_F(Map_util_obj_test, WithheldObjectRightsHandOutTheDowngradedInterface)
{
  Test_gate g;
  // The gate lives on the stack, so a put must leave its deletion to the test, as with the objects
  // the fixture makes.
  g.put_answer = false;
  create_in(g.control(), a, 5);
  // Right 0x20 decides which of the gate's two interfaces the new entry names. 0xdf lacks just
  // that bit and already gives the plain one; the other two rows show that nothing among the lower
  // bits brings the control interface back.
  struct { Unsigned8 rights; Kobject_iface *gets; } const cases[] = {
    { 0xff, g.control() },
    { 0xdf, g.plain() },  // without 0x20
    { 0x1f, g.plain() },
    { 0x0f, g.plain() },  // counted withheld, 0x20 with it
  };
  Mword r = 10;
  for (auto const &c : cases)
    {
      EXPECT_EQ(obj_map(&a.obj, 5, 1, &b.obj, r, &reap, false, c.rights), Map_done);
      EXPECT_EQ(at(b, r)->iface(), c.gets) << std::hex << unsigned(c.rights);
      ++r;
    }
  // Four maps into slots 10 to 13 and the creator's slot make five. The list is read through the
  // plain interface although two of its entries name the control interface, so both must lead to
  // the same root.
  EXPECT_EQ(list_of(g.plain()).size(), 5u) << "every interface's capability is on the gate's list";
  unmap_obj_range(&a.obj, 5, 1, 0xf, Unmap_self | Unmap_delete_all, &reap);
  EXPECT_TRUE(list_of(g.plain()).empty());
}

TEST_F(Map_util_obj_test, NothingMappableGivesTheWarningAndNothingChanges)
{
  Kobject_iface *const o = obj("o");
  create_in(o, a, 5);
  // from_reached is the source index the warning prints, which is where the walk stopped. A slot
  // that was looked at moves it on by one, even when empty or without a page (0x300 gives 0x301),
  // whereas a range cut down to nothing at either table's end leaves it at the start.
  struct { char const *what; Mword s, count, r; Unsigned8 rights; Mword from_reached; } const cases[] = {
    { "no capability right", 5, 1, 9, 0xfb, 6 },
    { "an empty slot", 4, 1, 9, 0xff, 5 },
    { "a slot without a page", 0x300, 1, 9, 0xff, 0x301 },
    { "a target beyond the table", 5, 1, Obj_space::Map_max, 0xff, 5 },
    { "a source beyond the table", Obj_space::Map_max, 1, 9, 0xff, Obj_space::Map_max },
    { "nothing at all", 5, 0, 9, 0xff, 5 },
  };
  for (auto const &c : cases)
    {
      Mword result = 0;
      std::string const out = printed([&] { result = obj_map(&a.obj, c.s, c.count, &b.obj, c.r, &reap, false, c.rights); });
      EXPECT_EQ(result, Map_nothing) << c.what;
      char expected[160];
      snprintf(expected, sizeof expected,
               "\n\033[31mKERNEL\033[m: Warning: nothing mapped: (Obj_space) from [%p]: %08lx size: %08lx to [%p]\n",
               static_cast<void *>(&a.obj), (unsigned long)c.from_reached, (unsigned long)c.count,
               static_cast<void *>(&b.obj));
      EXPECT_EQ(out, expected) << c.what;
      EXPECT_EQ(list_of(o).size(), 1u) << c.what;
      EXPECT_EQ(b.quota.used(), 0u) << c.what << ": no page for nothing";
    }
}

TEST_F(Map_util_obj_test, GrantMovesTheCapability)
{
  Kobject_iface *const o = obj("o");
  create_in(o, a, 5);
  create_in(o, c, 1);  // o's creator again: c's slot comes first in the list
  ASSERT_EQ(obj_map(&c.obj, 1, 1, &a.obj, 6, &reap, false, 0xff), Map_done);
  // The list now runs from a's slot 6 over c's slot 1 to a's slot 5. The entry to be granted is
  // the last one, so a grant that removed it and inserted the new one at the front would show up
  // as a different order.
  Entries const before = list_of(o);
  Signed32 const count = o->map_root()->cap_ref_count;

  EXPECT_EQ(obj_map(&a.obj, 5, 1, &b.obj, 9, &reap, true, 0xff), Map_done);
  EXPECT_FALSE(at(a, 5)->present());
  EXPECT_EQ(at(b, 9)->rights(), 0xff);
  Entries after = before;
  for (auto &e : after)
    if (e == at(a, 5))
      e = at(b, 9);
  EXPECT_EQ(list_of(o), after) << "the new entry takes the old one's place";
  EXPECT_EQ(o->map_root()->cap_ref_count, count);
}

TEST_F(Map_util_obj_test, GrantOfTheLastCountedCapabilityAsUncountedRemovesTheObject)
{
  Kobject_iface *const o = obj("o");
  create_in(o, a, 5);
  ASSERT_EQ(obj_map(&a.obj, 5, 1, &c.obj, 3, &reap, false, 0x0f), Map_done);  // an uncounted copy
  // The granted entry was the one counted reference, and rights 0x0f drop bit 0x10, so the move
  // takes the count from 1 to 0. That ends the object: the uncounted copy in c goes too, and so
  // does the entry just made in b.
  EXPECT_EQ(obj_map(&a.obj, 5, 1, &b.obj, 9, &reap, true, 0x0f), Map_done);
  EXPECT_FALSE(at(b, 9)->present());
  EXPECT_FALSE(at(c, 3)->present());
  EXPECT_EQ(o->map_root()->cap_ref_count, 0);
  reap.process();
  EXPECT_EQ(log(), (Log { "destroy o", "rcu_wait", "put o" }));
}

TEST_F(Map_util_obj_test, MapOntoAnotherObjectsSlotRemovesThatCapabilityFirst)
{
  Kobject_iface *const o = obj("o"), *const victim = obj("victim"), *const shared = obj("shared");
  create_in(o, a, 5);
  create_in(victim, b, 9);
  create_in(shared, b, 10);
  ASSERT_EQ(obj_map(&b.obj, 10, 1, &c.obj, 10, &reap, false, 0xff), Map_done);

  // The range covers source slots 5 and 6 for targets 9 and 10. An empty source slot is skipped
  // and does not clear its target, so a map never works as an unmap for the gaps in its range.
  EXPECT_EQ(obj_map(&a.obj, 5, 2, &b.obj, 9, &reap, false, 0xff), Map_done);
  EXPECT_EQ(at(b, 9)->iface(), o);
  EXPECT_EQ(at(b, 10)->iface(), shared) << "slot 6 of a is empty: b's slot 10 stays as it was";
  EXPECT_TRUE(list_of(victim).empty());

  // The delete right of an overwritten capability takes its object's others along.
  EXPECT_EQ(obj_map(&a.obj, 5, 1, &c.obj, 10, &reap, false, 0xff), Map_done);
  EXPECT_TRUE(list_of(shared).empty());
  reap.process();
  // Both objects were gathered on the one list, so a single grace period serves them: both are
  // destroyed, then comes one wait, then both are put.
  EXPECT_EQ(log(), (Log { "destroy victim", "destroy shared", "rcu_wait", "put victim", "put shared" }));
}

TEST_F(Map_util_obj_test, RemapOntoASlotNamingTheSameObjectKeepsItsOtherCapabilities)
{
  Kobject_iface *const o = obj("o");
  create_in(o, a, 5);                                                 // with the delete right
  ASSERT_EQ(obj_map(&a.obj, 5, 1, &b.obj, 9, &reap, false, 0x07), Map_done);  // uncounted, no delete right
  ASSERT_EQ(obj_map(&a.obj, 5, 1, &c.obj, 2, &reap, false, 0xff), Map_done);
  ASSERT_EQ(o->map_root()->cap_ref_count, 2);

  // The slot must be recognised as naming the same object before anything is unmapped. Clearing it
  // first, as for another object's slot, would use the delete right in a's slot 5 and take the
  // capabilities in b and c along.
  struct { char const *what; Space *from; Mword s; Space *to; Mword r; bool grant; Unsigned8 rights; } const cases[] = {
    { "map again, rights added", &a, 5, &b, 9, false, 0xff },
    { "map again, nothing new", &a, 5, &b, 9, false, 0xff },
    { "onto itself", &a, 5, &a, 5, false, 0xff },
    { "grant onto itself", &a, 5, &a, 5, true, 0xff },
    { "back onto the creator's", &b, 9, &a, 5, false, 0xff },
  };
  for (auto const &k : cases)
    {
      EXPECT_EQ(obj_map(&k.from->obj, k.s, 1, &k.to->obj, k.r, &reap, k.grant, k.rights), Map_done) << k.what;
      EXPECT_EQ(list_of(o).size(), 3u) << k.what;
      EXPECT_EQ(at(*k.to, k.r)->rights(), 0xff) << k.what;
      EXPECT_TRUE(at(a, 5)->present()) << k.what;
      EXPECT_TRUE(at(c, 2)->present()) << k.what;
    }
  EXPECT_EQ(o->map_root()->cap_ref_count, 3) << "b's entry became counted";

  // A grant onto the same object's slot leaves one capability where there were two.
  EXPECT_EQ(obj_map(&c.obj, 2, 1, &b.obj, 9, &reap, true, 0xff), Map_done);
  EXPECT_FALSE(at(c, 2)->present());
  EXPECT_EQ(list_of(o), (Entries { at(b, 9), at(a, 5) }));
  EXPECT_EQ(o->map_root()->cap_ref_count, 2);
  EXPECT_TRUE(reap.empty());
}

TEST_F(Map_util_obj_test, UnmapRevokesOnlyWithTheOwnCapabilitiesBit)
{
  Kobject_iface *const o = obj("o");
  create_in(o, a, 5);
  ASSERT_EQ(obj_map(&a.obj, 5, 1, &b.obj, 9, &reap, false, 0xff), Map_done);
  // The rows build on each other, each taking its bits from what the last one left: 0xff, 0xfe,
  // 0x1e, 0x0e. Taking 0x10 lowers the count at once, so the last row removes an entry that is no
  // longer counted and the count stays at 1. Bit 0x04 removes the whole entry, whatever other
  // rights it still has.
  struct
  {
    char const *what;
    Unsigned8 rights;
    Mword control;
    Unsigned8 rights_after;  // of b's slot 9, 0 for empty
    Signed32 count_after;
  } const cases[] = {
    { "without bit 31 nothing changes", 0xff, Unmap_delete_all, 0xff, 2 },
    { "operation right 0", 0x01, Unmap_self, 0xfe, 2 },
    { "object rights", 0xe0, Unmap_self, 0x1e, 2 },
    { "the counted bit", 0x10, Unmap_self, 0x0e, 1 },
    { "the capability", 0x04, Unmap_self, 0, 1 },
  };
  for (auto const &c : cases)
    {
      EXPECT_EQ(unmap_obj_range(&b.obj, 9, 1, c.rights, c.control, &reap), 0u) << c.what;
      Obj_space::Entry const *const e = at(b, 9);
      EXPECT_EQ(e->present() ? e->rights() : 0, c.rights_after) << c.what;
      EXPECT_EQ(o->map_root()->cap_ref_count, c.count_after) << c.what;
    }
  EXPECT_EQ(list_of(o), Entries { at(a, 5) });
  EXPECT_TRUE(reap.empty());
}

TEST_F(Map_util_obj_test, UnmapWithTheDeleteRightRemovesTheObjectEverywhere)
{
  Kobject_iface *const o = obj("o"), *const other = obj("other");
  create_in(o, a, 5);
  create_in(other, a, 6);
  ASSERT_EQ(obj_map(&a.obj, 5, 1, &b.obj, 9, &reap, false, 0xff), Map_done);
  ASSERT_EQ(obj_map(&b.obj, 9, 1, &c.obj, 9, &reap, false, 0xf7), Map_done);  // no delete right

  // Without the delete request only c's capability goes.
  EXPECT_EQ(unmap_obj_range(&c.obj, 9, 1, 0x0f, Unmap_self, &reap), 0u);
  EXPECT_EQ(list_of(o).size(), 2u);
  // The walk covers b's whole table but finds one entry, whose delete right 0x08 together with the
  // delete request reaches into a. The neighbouring slot 6 of a names another object and must
  // survive.
  EXPECT_EQ(unmap_obj_range(&b.obj, 0, Obj_space::Map_max, 0x0f, Unmap_self | Unmap_delete_all, &reap), 0u);
  EXPECT_FALSE(at(a, 5)->present());
  EXPECT_TRUE(at(a, 6)->present());
  EXPECT_TRUE(list_of(o).empty());
  EXPECT_EQ(o->map_root()->cap_ref_count, 0);
  reap.process();
  EXPECT_EQ(log(), (Log { "destroy o", "rcu_wait", "put o" }));
}

TEST_F(Map_util_obj_test, UnmapRangesOutsideTheTableDoNothing)
{
  Kobject_iface *const o = obj("o");
  create_in(o, a, Obj_space::Map_max - 1);
  // In the last row start plus count wraps round to Map_max - 2, which lies below the start. Taken
  // as an end without a check, it would describe a range that is not there, and the unmap must
  // leave the slot alone.
  struct { Mword s, count; } const cases[] = {
    { Obj_space::Map_max, 1 },
    { Obj_space::Map_max - 1, 0 },
    { Obj_space::Map_max - 1, ~Mword(0) },  // wraps
  };
  for (auto const &c : cases)
    {
      EXPECT_EQ(unmap_obj_range(&a.obj, c.s, c.count, 0xff, Unmap_self | Unmap_delete_all, &reap), 0u);
      EXPECT_TRUE(at(a, Obj_space::Map_max - 1)->present()) << std::hex << c.s << " " << c.count;
    }
  EXPECT_EQ(unmap_obj_range(&a.obj, 0, Obj_space::Map_max, 0xff, Unmap_self, &reap), 0u);
  EXPECT_FALSE(at(a, Obj_space::Map_max - 1)->present());
}

TEST_F(Map_util_obj_test, UnmapOfTheWholeTableReachesEveryPage)
{
  // Slots at both ends of the table and on both sides of a word of its
  // page summary that has no page.
  Kobject_iface *const o = obj("o");
  // A table page holds 0x100 slots and a summary word covers 32 pages, or 0x2000 slots. So 0x1fff
  // is the last slot of the first word and 0x4000 the first of the third, with the pageless second
  // word between them; 0x4100 is on the next page after that.
  Mword const slots[] = { 0x0, 0x1fff, 0x4000, 0x4100, 0x3ffff };
  for (Mword i : slots)
    create_in(o, a, i);
  // Starting at 1 with Map_max - 2 slots, the range ends just before 0x3ffff, so the slots at both
  // ends stay and the three between them go.
  EXPECT_EQ(unmap_obj_range(&a.obj, 0x1, Obj_space::Map_max - 2, 0xff, Unmap_self, &reap), 0u);
  for (Mword i : slots)
    EXPECT_EQ(at(a, i)->present(), i == 0x0 || i == 0x3ffff) << std::hex << i;
  EXPECT_EQ(unmap_obj_range(&a.obj, 0, Obj_space::Map_max, 0xff, Unmap_self, &reap), 0u);
  for (Mword i : slots)
    EXPECT_FALSE(at(a, i)->present()) << std::hex << i;
  EXPECT_TRUE(list_of(o).empty());
}

TEST_F(Map_util_obj_test, MapBeyondTheQuotaChangesNothingAndGivesEveryByteBack)
{
  // Capabilities on three table pages of a; the target can pay for two pages.
  Kobject_iface *const o = obj("o"), *const old = obj("old");
  for (Mword i : { 0x0ffu, 0x100u, 0x200u })
    create_in(o, a, i);
  // The pages are the first level, the one holding slot 0x1ff, and a single spare.
  Space poor(3 * Page);
  create_in(old, poor, 0x1ff);
  ASSERT_EQ(poor.quota.used(), 2 * Page);
  Signed32 const count = o->map_root()->cap_ref_count;

  // The shift is 0x100, so the sources go to 0x1ff, 0x200 and 0x300. The last two need a new page
  // each and one can be paid for. The cost has to be settled before the first slot is touched,
  // otherwise the entry for old at 0x1ff would already be overwritten when the second page is
  // refused.
  EXPECT_EQ(obj_map(&a.obj, 0, 0x300, &poor.obj, 0x100, &reap, false, 0xff), Map_failed);
  EXPECT_EQ(poor.quota.used(), 2 * Page);
  EXPECT_EQ(list_of(o).size(), 3u);
  EXPECT_EQ(o->map_root()->cap_ref_count, count);
  EXPECT_TRUE(at(poor, 0x1ff)->present()) << "the slot the map would have overwritten";
  EXPECT_EQ(poor.obj.entry(0x200), nullptr);
  EXPECT_TRUE(reap.empty());

  // One page fits.
  EXPECT_EQ(obj_map(&a.obj, 0x100, 0x100, &poor.obj, 0x200, &reap, false, 0xff), Map_done);
  EXPECT_EQ(poor.quota.used(), 3 * Page);
}

TEST_F(Map_util_obj_test, MapWithinASpaceReachingItsOwnTargetsIsPaidForWhole)
{
  // Slot 0xff goes to 0x1ff, which the map then reaches as a source and
  // sends on to 0x2ff: two new pages, where the quota has room for one.
  Kobject_iface *const o = obj("o");
  Space poor(3 * Page);
  create_in(o, poor, 0xff);
  // The range runs from 0xff to 0x1ff with a shift of 0x100. At the start 0x1ff is empty, so
  // counting the pages needed from the filled source slots alone would give one page instead of
  // two.
  EXPECT_EQ(obj_map(&poor.obj, 0xff, 0x101, &poor.obj, 0x1ff, &reap, false, 0xff), Map_failed);
  EXPECT_EQ(poor.quota.used(), 2 * Page);
  EXPECT_EQ(poor.obj.entry(0x1ff), nullptr);
  EXPECT_EQ(list_of(o).size(), 1u);

  Space rich;
  create_in(o, rich, 0xff);
  EXPECT_EQ(obj_map(&rich.obj, 0xff, 0x101, &rich.obj, 0x1ff, &reap, false, 0xff), Map_done);
  EXPECT_EQ(rich.obj.entry(0x2ff)->iface(), o);
  // The first level and the pages of 0xff, 0x1ff and 0x2ff.
  EXPECT_EQ(rich.quota.used(), 4 * Page);
  unmap_obj_range(&poor.obj, 0, Obj_space::Map_max, 0xff, 0xc0000002, &reap);
}

TEST_F(Map_util_obj_test, TeardownLeavesEveryQuotaWhereItStarted)
{
  Kobject_iface *const o = obj("o");
  create_in(o, a, 0);
  for (Mword r : { 0x5u, 0x1005u, 0x3ff00u })
    ASSERT_EQ(obj_map(&a.obj, 0, 1, &b.obj, r, &reap, false, 0xff), Map_done);
  EXPECT_EQ(b.quota.used(), 4 * Page);
  for (Space *s : { &a, &b })
    unmap_obj_range(&s->obj, 0, Obj_space::Map_max, 0xff, 0xc0000002, &reap);
  EXPECT_TRUE(list_of(o).empty());

  Test_quota *const quotas[] = { &a.quota, &b.quota };
  // Destroyed by hand because the quota has to be read after its table is gone, while the Space
  // around both still exists. The order matters: the lists were emptied above, before the pages
  // that hold the entries are freed.
  a.obj.~Obj_space();
  b.obj.~Obj_space();
  for (Test_quota *q : quotas)
    EXPECT_EQ(q->used(), 0u);
  // The Space destructors will destroy obj once more at the end of the test, so a live table must
  // be back in each place by then.
  new (&a.obj) Obj_space(&a.quota);
  new (&b.obj) Obj_space(&b.quota);
}

}
