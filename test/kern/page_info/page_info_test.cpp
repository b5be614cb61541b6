/*
 * Checks the table that finds the record of a page by the page's key, with colliding keys, unknown
 * keys and thousands of records. The heap is set up once for the suite, then Page_info::init()
 * runs, and only after that can records be allocated. Each test fills a record, inserts it, looks
 * it up and takes it out again; the table links the caller's record itself, so lookups are
 * compared by pointer and freeing stays with the caller. The table t is new for each test, whereas
 * the kernel's table is shared by them.
 */
#include "kern/page_info.h"

#include <gtest/gtest.h>

#include "../kmem_alloc/kmem_test_heap.h"

namespace {

struct Page_info_test : testing::Test
{
  static void SetUpTestSuite()
  {
    booted = new Kmem_test::Booted(128 << 20);
    Page_info::init();
  }

  Page_info *record(Address page, void *owner)
  {
    Page_info *p = Page_info::alloc();
    EXPECT_NE(p, nullptr);
    // The key must be set before the insert, which is given just the table and the record and has
    // to choose the bucket from it.
    p->key = Page_info::key_of(page);
    p->owner = owner;
    p->owner_slot = 0;
    return p;
  }

  Page_info::Table t;
  static inline Kmem_test::Booted *booted;
};

TEST_F(Page_info_test, PagesInTheSameBucketAreFoundAndRemovedApart)
{
  int owner_a, owner_b;
  // The two keys differ by 1024, which puts them into one bucket, as the assertion below makes
  // sure of before the test relies on it.
  Address const a = 0xf0412000, b = a + (1024 << Page_info::Page_shift);
  ASSERT_EQ(&t.bucket(Page_info::key_of(a)), &t.bucket(Page_info::key_of(b)));
  Page_info *pa = record(a, &owner_a), *pb = record(b, &owner_b);
  Page_info::insert(&t, pa);
  Page_info::insert(&t, pb);

  EXPECT_EQ(Page_info::lookup(&t, Page_info::key_of(a)), pa);
  EXPECT_EQ(Page_info::lookup(&t, Page_info::key_of(b)), pb);
  EXPECT_EQ(Page_info::remove(&t, Page_info::key_of(a)), pa);  // the one further down
  EXPECT_EQ(Page_info::lookup(&t, Page_info::key_of(a)), nullptr);
  EXPECT_EQ(Page_info::lookup(&t, Page_info::key_of(b)), pb);
  EXPECT_EQ(Page_info::remove(&t, Page_info::key_of(b)), pb);
  EXPECT_EQ(Page_info::lookup(&t, Page_info::key_of(b)), nullptr);
  // Checked after hits and misses alike, since a lookup or removal that finds nothing must also
  // release the bucket's lock.
  EXPECT_FALSE(t.bucket(Page_info::key_of(a)).lock.is_locked());
  Page_info::free(pa);
  Page_info::free(pb);
}

TEST_F(Page_info_test, RemovingAnUnknownKeyChangesNothing)
{
  Page_info *p = record(0xf0500000, nullptr);
  Page_info::insert(&t, p);
  // This key shares the bucket with p's, so the search meets p and must tell it apart by the full
  // key.
  EXPECT_EQ(Page_info::remove(&t, Page_info::key_of(0xf0500000) + 1024), nullptr);
  EXPECT_EQ(Page_info::remove(&t, Page_info::key_of(0xf0501000)), nullptr);
  EXPECT_EQ(Page_info::lookup(&t, Page_info::key_of(0xf0500000)), p);
  EXPECT_EQ(Page_info::remove(&t, Page_info::key_of(0xf0500000)), p);
  Page_info::free(p);
}

TEST_F(Page_info_test, ManyPagesAcrossBuckets)
{
  std::vector<Page_info *> recs;
  // Consecutive pages have consecutive keys, so pages 0, 1024 and 2048 of the 3000 meet in one
  // bucket.
  for (Address i = 0; i < 3000; ++i)
    {
      recs.push_back(record(0xf0400000 + i * 0x1000, &recs));
      Page_info::insert(&t, recs.back());
    }
  for (Address i = 0; i < 3000; i += 2)
    ASSERT_EQ(Page_info::remove(&t, Page_info::key_of(0xf0400000 + i * 0x1000)), recs[i]);
  for (Address i = 0; i < 3000; ++i)
    ASSERT_EQ(Page_info::lookup(&t, Page_info::key_of(0xf0400000 + i * 0x1000)),
              i % 2 ? recs[i] : nullptr);
  for (Page_info *p : recs)
    Page_info::free(p);
}

TEST_F(Page_info_test, TheKernelTableKeepsItsRecordsApartFromOthers)
{
  // Every call gives the one kernel table: a record put in through one call
  // is found through the next, and only there.
  int owner;
  Mword const key = Page_info::key_of(0xf0600000);
  Page_info *p = record(0xf0600000, &owner);
  ASSERT_NE(page_info_table(), nullptr);
  Page_info::insert(page_info_table(), p);
  EXPECT_EQ(Page_info::lookup(page_info_table(), key), p);
  EXPECT_EQ(Page_info::lookup(&t, key), nullptr);
  // The kernel's table outlives the test, so the record has to come out before it is freed and
  // before owner goes out of scope.
  EXPECT_EQ(Page_info::remove(page_info_table(), key), p);
  EXPECT_EQ(Page_info::lookup(page_info_table(), key), nullptr);
  EXPECT_FALSE(page_info_table()->bucket(key).lock.is_locked());
  Page_info::free(p);
}

}
