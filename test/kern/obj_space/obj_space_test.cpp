// The capability table: insert statuses, lookups, table pages taken on
// demand and charged, every byte given back by the teardown.

#include <gtest/gtest.h>

#include <vector>

#include "kern/page_info.h"

#include "obj_space_fixture.h"

namespace {

using namespace Obj_space_test;

struct Obj_space_test_case : testing::Test, Fixture
{};

TEST_F(Obj_space_test_case, InsertAnswersWhatTheSlotHeld)
{
  Space s;
  Kobject_iface *const a = obj("a"), *const b = obj("b");
  Obj_space::Entry *e = nullptr;
  // The rows share slot 7 and depend on their order. Rights are only ever added by an insert: 0x05
  // joined with 0x1e gives 0x1f, and an insert of another object is refused and leaves the first
  // one's 0x1f as it was.
  struct
  {
    char const *what;
    Kobject_iface *o;
    Mword index;
    Unsigned8 rights;
    Obj_space::Status status;
    Unsigned8 rights_after;
  } const cases[] = {
    { "an empty slot", a, 7, 0x05, Obj_space::Insert_ok, 0x05 },
    { "the same rights again", a, 7, 0x05, Obj_space::Insert_warn_exists, 0x05 },
    { "fewer rights change nothing", a, 7, 0x04, Obj_space::Insert_warn_exists, 0x05 },
    { "rights are added", a, 7, 0x1e, Obj_space::Insert_warn_attrib_upgrade, 0x1f },
    { "another object", b, 7, 0x07, Obj_space::Insert_err_exists, 0x1f },
    { "the last index", b, Obj_space::Map_max - 1, 0xff, Obj_space::Insert_ok, 0xff },
    { "beyond the table", b, Obj_space::Map_max, 0xff, Obj_space::Insert_err_nomem, 0 },
  };
  for (auto const &c : cases)
    {
      EXPECT_EQ(s.obj.v_insert(c.o, c.index, 0, c.rights, &e), c.status) << c.what;
      Obj_space::Entry const *const at = s.obj.entry(c.index);
      if (c.status == Obj_space::Insert_err_nomem)
        {
          EXPECT_EQ(at, nullptr) << c.what;
          continue;
        }
      // The entry comes back even when the insert is refused because the slot is taken, so a
      // caller can look at what is in the way. Where there was no memory or no such index there is
      // no entry to compare.
      EXPECT_EQ(e, at) << c.what;
      EXPECT_EQ(at->rights(), c.rights_after) << c.what;
    }
  s.obj.entry(7)->clear();
  s.obj.entry(Obj_space::Map_max - 1)->clear();
}

TEST_F(Obj_space_test_case, LookupGivesTheObjectAndItsOperationRights)
{
  Space s;
  Kobject_iface *const a = obj("a");
  Obj_space::Entry *e;
  ASSERT_EQ(s.obj.v_insert(a, 0x123, 0, 0xfe, &e), Obj_space::Insert_ok);

  // The rights given back are the low two bits alone: 0xfe has 0x04 and the upper bits set, but
  // the lookup reports 0xfe & 3 = 0x02.
  struct { Mword index; Kobject_iface *o; Unsigned8 rights; } const cases[] = {
    { 0x123, a, 0x02 },
    { 0x122, nullptr, 0 },                 // same page, empty slot
    { 0x223, nullptr, 0 },                 // no page
    { Obj_space::Map_max, nullptr, 0 },    // beyond the table
    { ~Mword(0), nullptr, 0 },
  };
  for (auto const &c : cases)
    {
      // Set back to 0 each time, so a lookup that finds nothing passes whether it writes 0 or
      // leaves the variable as it was.
      Unsigned8 rights = 0;
      EXPECT_EQ(s.obj.lookup(c.index, &rights), c.o) << std::hex << c.index;
      EXPECT_EQ(rights, c.rights) << std::hex << c.index;
    }
  e->clear();
}

TEST_F(Obj_space_test_case, PagesAreChargedOnDemandAndAllReturnedAtTeardown)
{
  Test_quota quota(Default_limit);
  Kobject_iface *const a = obj("a");
  {
    Obj_space s(&quota);
    Obj_space::Entry *e[4];
    EXPECT_EQ(quota.used(), 0u);
    // The page of an index is the index divided by 0x100: 0x10 and 0xff share page 0, 0x100 starts
    // page 1, and 0x3ffff is on page 0x3ff. The pages between are not charged, so the cost follows
    // the pages used and not the highest index.
    struct { Mword index; Mword used_after; } const steps[] = {
      { 0x10, 2 * Page },     // the first level and the first page
      { 0xff, 2 * Page },     // the same page
      { 0x100, 3 * Page },    // the next page
      { 0x3ffff, 4 * Page },  // the last page
    };
    for (unsigned i = 0; i < 4; ++i)
      {
        ASSERT_EQ(s.v_insert(a, steps[i].index, 0, 0xff, &e[i]), Obj_space::Insert_ok);
        EXPECT_EQ(quota.used(), steps[i].used_after) << i;
      }
    // Done inside the block, while the pages holding the entries exist. The quota is declared
    // outside it so that it can be read after the table's destructor has run.
    for (Obj_space::Entry *x : e)
      x->clear();
  }
  EXPECT_EQ(quota.used(), 0u);
}

TEST_F(Obj_space_test_case, PagesBeyondTheQuotaAreNotTakenAndNothingStaysCharged)
{
  Kobject_iface *const a = obj("a");
  Test_quota quota(Page);
  Obj_space s(&quota);
  Obj_space::Entry *e;
  // The first entry needs two pages: neither is taken.
  EXPECT_EQ(s.v_insert(a, 5, 0, 0xff, &e), Obj_space::Insert_err_nomem);
  EXPECT_EQ(quota.used(), 0u);
  EXPECT_EQ(s.entry(5), nullptr);
}

TEST_F(Obj_space_test_case, EveryEntryPageIsRecordedForTheDebuggerUntilTeardown)
{
  Test_quota quota(Default_limit);
  Kobject_iface *const a = obj("a");
  std::vector<Mword> keys;
  {
    Obj_space s(&quota);
    for (Mword i : { 0x105u, 0x3ff00u })
      {
        Obj_space::Entry *e;
        ASSERT_EQ(s.v_insert(a, i, 0, 0xff, &e), Obj_space::Insert_ok);
        // The first slot of a page lies at the page's own address, so rounding the index down
        // gives the address to look up: 0x105 becomes 0x100. The same rounded index is what the
        // record must name as its owner's slot.
        Mword const key = Page_info::key_of(Address(s.entry(i & ~0xffu)));
        Page_info const *const p = Page_info::lookup(page_info_table(), key);
        ASSERT_NE(p, nullptr) << std::hex << i;
        EXPECT_EQ(p->owner, &s);
        EXPECT_EQ(p->owner_slot, i & ~0xffu);
        keys.push_back(key);
        e->clear();
      }
  }
  // The keys were saved because the table can no longer be asked for its addresses. A record left
  // behind here would name an owner that is gone.
  for (Mword key : keys)
    EXPECT_EQ(Page_info::lookup(page_info_table(), key), nullptr);
}

TEST_F(Obj_space_test_case, NextPopulatedStopsAtTheFirstIndexWithAPage)
{
  Space s;
  Kobject_iface *const a = obj("a");
  // Finding nothing is answered with the end of the range, here and in the table below, so a
  // caller's loop stops without a special value. It must also work before the first level is
  // allocated.
  EXPECT_EQ(s.obj.next_populated(0, Obj_space::Map_max), Obj_space::Map_max) << "no first level";
  ASSERT_TRUE(s.obj.alloc_dir());
  EXPECT_EQ(s.obj.next_populated(0, Obj_space::Map_max), Obj_space::Map_max) << "no page";

  // Pages 0, 0x23 (inside the second word's worth of the first level),
  // 0x60 (the first of the fourth, after a third without a page), 0x3ff.
  std::vector<Obj_space::Entry *> made;
  for (Mword i : { 0x10u, 0x2345u, 0x6000u, 0x3ffffu })
    {
      Obj_space::Entry *e;
      ASSERT_EQ(s.obj.v_insert(a, i, 0, 0xff, &e), Obj_space::Insert_ok);
      made.push_back(e);
    }
  made.back()->clear();  // the page stays with its slot emptied

  // The answer goes by page and not by slot: 0xfe is empty but its page exists, so it is returned
  // itself. From a pageless index the answer is the first slot of the next page that exists, as
  // 0x100 gives 0x2300, and not the filled slot 0x2345. The end is exclusive, so 0x2300 as an end
  // hides that page.
  struct { char const *what; Mword index, end, found; } const cases[] = {
    { "the first index", 0, Obj_space::Map_max, 0 },
    { "inside a page", 0xfe, Obj_space::Map_max, 0xfe },
    { "the next page", 0x100, Obj_space::Map_max, 0x2300 },
    { "past a word without a page", 0x2400, Obj_space::Map_max, 0x6000 },
    { "the last page", 0x6100, Obj_space::Map_max, 0x3ff00 },
    { "the last index", 0x3ffff, Obj_space::Map_max, 0x3ffff },
    { "a range without a page", 0x101, 0x2300, 0x2300 },
    { "a range ending inside a page", 0x6100, 0x3ff01, 0x3ff00 },
    { "an empty range", 0x2345, 0x2345, 0x2345 },
  };
  for (auto const &c : cases)
    EXPECT_EQ(s.obj.next_populated(c.index, c.end), c.found) << c.what;
  for (Obj_space::Entry *e : made)
    e->clear();
}

TEST_F(Obj_space_test_case, NextPopulatedInAFullTableIsEveryIndex)
{
  // One page for the first level and one for each of its entries, which is what the full table
  // takes.
  Test_quota quota((Obj_space::Dir_entries + 1) * Page);
  Kobject_iface *const a = obj("a");
  {
    Obj_space s(&quota);
    std::vector<Obj_space::Entry *> made;
    for (Mword i = 0; i < Obj_space::Map_max; i += Obj_space::Page_entries)
      {
        Obj_space::Entry *e;
        ASSERT_EQ(s.v_insert(a, i, 0, 0xff, &e), Obj_space::Insert_ok) << std::hex << i;
        made.push_back(e);
      }
    // One slot per page is filled, so 0x1fff and 0x3ffff are empty slots on existing pages and
    // still their own answer. 0x1fff and 0x2000 lie on both sides of the border between two
    // summary words, here with each bit set.
    for (Mword i : { 0x0u, 0x1fffu, 0x2000u, 0x20000u, 0x3ffffu })
      EXPECT_EQ(s.next_populated(i, Obj_space::Map_max), i) << std::hex << i;
    for (Obj_space::Entry *e : made)
      e->clear();
  }
  EXPECT_EQ(quota.used(), 0u) << "the teardown frees every page";
}

}
