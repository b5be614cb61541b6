// The memory allocator: typed arguments, the quota words of Mem_alloc op 0,
// what create makes and refuses, child limits, quota exhaustion that
// leaves nothing behind, and destruction of everything an allocator made.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "allocator.h"
#include "charged_new.h"
#include "dataspace_cont.h"
#include "dataspace_noncont.h"
#include "kernel_ops.h"
#include "kiv_fixture.h"
#include "region_map.h"
#include "log.h"
#include "name_space.h"
#include "q7/runtime_error.h"
#include "server_loop.h"
#include "typed_args.h"

namespace {

using Kiv::Addr;
using Kiv::Allocator;
using Kiv::Typed_args;

// Each request is a list of words passed to Kiv::handle_request under an allocator's label, and
// the answer comes back as the tag's label plus the message registers in u->mr. A create request
// names the kind of object in its first word and carries typed arguments behind it. The tests then
// look up the new object in the allocator's own list, and compare quota words taken before and
// after to see that failures and deletions restore the accounts. The next request reuses u->mr, so
// a reply has to be read before another is sent.
enum : q7_umword_t { Strong = 2, Factory = 0xfffffff1 };

// An argument starts with a header word that has the payload size in bytes in its upper half and
// the type in its low bits. A 4-byte number thus has the header 0x00040001, and a 4-byte string
// 0x00040002.
q7_umword_t num(unsigned bytes = 4) { return q7_umword_t(bytes) << 16 | 1; }
q7_umword_t str(unsigned bytes) { return q7_umword_t(bytes) << 16 | 2; }

TEST(Typed_args, numbers_strings_and_their_ends)
{
  // Parsing starts at word 1, behind the protocol word. A header of 0 or 0x8000 ends the list
  // early, so the number after it isn't counted, while bit 7 in a header changes nothing.
  struct Row
  {
    char const *what;
    std::vector<q7_umword_t> words;
    long result;
    unsigned count;
  } const rows[] = {
    { "none", { 0x4000 }, 0, 0 },
    { "one number", { 0x4000, num(), 5000 }, 0, 1 },
    { "a number with bit 7", { 0x4000, num() | 0x80, 5000 }, 0, 1 },
    { "ended by 0", { 0x4000, num(), 1, 0, num(), 2 }, 0, 1 },
    { "ended by bit 15 alone", { 0x4000, num(), 1, 0x8000, num(), 2 }, 0, 1 },
    { "a string", { 0x4000, str(4), 0x00707061 }, 0, 1 },
    { "a payload past the message", { 0x4000, num(8), 1 }, -1001, 0 },
    { "a size of 0xffff", { 0x4000, str(0xffff) }, -1001, 0 },
  };
  for (Row const &r : rows)
    {
      Typed_args a;
      EXPECT_EQ(Kiv::parse_typed_args(r.words.data(), unsigned(r.words.size()), 1, &a), r.result)
        << r.what;
      // A failed parse promises nothing about count, so it is compared just for the rows that
      // succeed.
      if (!r.result)
        {
          EXPECT_EQ(a.count, r.count) << r.what;
        }
    }
  Typed_args a;
  // The word 0x00707061 holds the bytes "app" and a terminating 0. The size of 4 includes that 0,
  // but the length reported doesn't. The empty string has no payload word, so the next header
  // follows it directly.
  q7_umword_t const w[] = { 0, num(), 77, str(4), 0x00707061, str(0), num(), 5 };
  ASSERT_EQ(Kiv::parse_typed_args(w, 8, 1, &a), 0);
  ASSERT_EQ(a.count, 4u);
  EXPECT_TRUE(a.is_number(0));
  EXPECT_EQ(a.arg[0].number, 77u);
  EXPECT_EQ(std::string(a.arg[1].string.p, a.arg[1].string.len), "app");
  EXPECT_TRUE(a.is_string(2));
  EXPECT_EQ(a.arg[2].string.len, 0u);
  EXPECT_EQ(a.arg[3].number, 5u);
}

// The fixture gives each test a fresh root allocator with the limit 0xffffffff, which the quota
// dump reports as no limit.
class Alloc : public Kiv_fixture
{
protected:
  void SetUp() override
  {
    Kiv_fixture::SetUp();
    Allocator::initial_free_memory = 0x1000000;
    // The root's own memory comes from objects and not from the quota it manages, so its reserved
    // count starts at 0. initial_free_memory is set first and later shows up as the third quota
    // word.
    root = new (&objects) Allocator(&pool, &global, 0xffffffff, 300000);
  }

  q7_msgtag_t create(Allocator &a, std::initializer_list<q7_umword_t> words,
                     q7_umword_t rights = Strong)
  {
    // The rights are ORed into the low bits of the label, so the label must leave those bits free.
    // The tag returned carries 0 for success or a negative error.
    return Kiv::handle_request(request(-15, words), a.label() | rights, u);
  }
  // The object the reply's capability names, by its gate.
  Kiv::Server_object *made(Allocator &a)
  {
    // The low 12 bits of the second reply word are masked off to leave the capability to search
    // for. This works just after a successful create, before another request replaces the reply.
    q7_umword_t const cap = u->mr[1] & ~0xfffu;
    for (Kiv::Server_object *o = a.next_object(); o; o = o->next_object())
      if (o->obj_cap().cap() == cap)
        return o;
    // A null result passes through dynamic_cast unchanged, so a missing object fails the callers'
    // null checks just as one of the wrong type does.
    return nullptr;
  }
  std::vector<q7_umword_t> quota_words(Allocator &a)
  {
    EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(0x400B, { 0 }), a.label(), u)), 0);
    // The five words are copied because the next request overwrites them. The first is the limit
    // and the fourth the amount reserved.
    return std::vector<q7_umword_t>(u->mr, u->mr + 5);
  }

  Kiv::Quota global{ nullptr, 0 };
  Kiv::Q_alloc objects{ nullptr, 0 };
  Allocator *root = nullptr;

  // The root goes here, while global and objects, which it was built on, still exist as members.
  void TearDown() override { delete root; }
};

TEST_F(Alloc, quota_words)
{
  // The last word is the smaller of the initial free memory and what the page pool really has
  // left.
  EXPECT_EQ(quota_words(*root),
            (std::vector<q7_umword_t>{ 0xffffffff, 0, 0x1000000, 0, std::min<q7_umword_t>(0x1000000, Kiv::page_alloc().total()) }));
  // Three errors are kept apart: an unknown operation gives -38, a message without an operation
  // word -1001, and a protocol this object doesn't serve -39.
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(0x400B, { 1 }), root->label(), u)), -38);
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(0x400B, {}), root->label(), u)), -1001);
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(0x4000, { 0 }), root->label(), u)), -39);
}

TEST_F(Alloc, what_create_makes_and_refuses)
{
  // A dataspace takes size, flags and alignment in that order. The alignment is a power of two
  // given by its exponent, so 32 is the first value too large for a 32-bit address. The size
  // 0x80000000 is refused with the same -34 as 0.
  struct Row
  {
    char const *what;
    std::initializer_list<q7_umword_t> words;
    q7_umword_t rights;
    int label;
  } const rows[] = {
    { "no strong right", { 0x4000, num(), 4096 }, 1, -1 },
    { "no words", {}, Strong, -1001 },
    { "argument past the message", { 0x4000, num(8), 4096 }, Strong, -1001 },
    { "dataspace without size", { 0x4000 }, Strong, -22 },
    { "dataspace of size 0", { 0x4000, num(), 0 }, Strong, -34 },
    { "dataspace of 2 GiB", { 0x4000, num(), 0x80000000 }, Strong, -34 },
    { "alignment 32", { 0x4000, num(), 4096, num(), 1, num(), 32 }, Strong, -22 },
    { "alignment 255", { 0x4000, num(), 4096, num(), 1, num(), 255 }, Strong, -22 },
    { "a fourth argument", { 0x4000, num(), 4096, num(), 0, num(), 0, num(), 0 }, Strong, -22 },
    { "flags as a string", { 0x4000, num(), 4096, str(1), 0 }, Strong, -22 },
    { "parent", { 0x4002 }, Strong, -19 },
    { "log without tag", { 0xfffffff3 }, Strong, -22 },
    { "child of limit 0", { Factory, num(), 0 }, Strong, -22 },
    { "child of negative limit", { Factory, num(), 0x80000000 }, Strong, -22 },
  };
  for (Row const &r : rows)
    EXPECT_EQ(q7_msgtag_label(create(*root, r.words, r.rights)), r.label) << r.what;
  // After all the refusals the list is still empty, so none of them left an object behind.
  EXPECT_EQ(root->next_object(), nullptr);

  ASSERT_EQ(q7_msgtag_label(create(*root, { 0x4000, num(), 5000 })), 0);
  EXPECT_EQ(u->mr[0], q7_umword_t(Q7_ITEM_MAP));
  EXPECT_EQ(u->mr[1] & 0xfff, 0x3fu);
  // Without flags the result is a Dataspace_noncont, and its size stays at 5000 without being
  // rounded up to pages. Flag 1 in the next request turns the same size into a Dataspace_anon.
  auto *nc = dynamic_cast<Kiv::Dataspace_noncont *>(made(*root));
  ASSERT_NE(nc, nullptr);
  EXPECT_EQ(nc->size(), 5000u);
  // Only the client's capability keeps the gate: the own reference goes
  // once the reply has handed the gate out (before it the kernel keeps
  // the only capability).
  EXPECT_TRUE(k.calls_to(nc->obj_cap().cap() >> 12).empty());
  EXPECT_EQ(Kiv::take_reference_to_drop(), nc->obj_cap());
  // Taking the pending reference also clears it, so it can't be dropped twice.
  EXPECT_FALSE(Kiv::take_reference_to_drop().is_valid());

  ASSERT_EQ(q7_msgtag_label(create(*root, { 0x4000, num(), 5000, num(), 1 })), 0);
  auto *anon = dynamic_cast<Kiv::Dataspace_anon *>(made(*root));
  ASSERT_NE(anon, nullptr);
  EXPECT_EQ(anon->page_shift(), 12u);
  // The alignment of 14 doesn't decide the page size here: flags 5 give a shift of 21, which is
  // one 2 MiB page for the 0x200000 bytes. In the next request the shift of 16 equals the
  // alignment, and one such page covers all 0x10000 bytes.
  ASSERT_EQ(q7_msgtag_label(create(*root, { 0x4000, num(), 0x200000, num(), 5, num(), 14 })), 0);
  EXPECT_EQ(dynamic_cast<Kiv::Dataspace_anon *>(made(*root))->page_shift(), 21u);
  ASSERT_EQ(q7_msgtag_label(create(*root, { 0x4000, num(), 0x10000, num(), 2, num(), 16 })), 0);
  EXPECT_EQ(dynamic_cast<Kiv::Dataspace_anon *>(made(*root))->page_shift(), 16u);

  ASSERT_EQ(q7_msgtag_label(create(*root, { 0x4001 })), 0);
  EXPECT_NE(dynamic_cast<Kiv::Name_space *>(made(*root)), nullptr);
  // The second argument after the tag may be a string, as here, or a number, as in the request
  // that follows.
  ASSERT_EQ(q7_msgtag_label(create(*root, { 0xfffffff3, str(4), 0x00707061, str(2), 'R' })), 0);
  EXPECT_NE(dynamic_cast<Kiv::Log *>(made(*root)), nullptr);
  ASSERT_EQ(q7_msgtag_label(create(*root, { 0xfffffff3, str(4), 0x00707061, num(), 0x102 })), 0);
  ASSERT_EQ(q7_msgtag_label(create(*root, { Factory, num(), 0x4000 })), 0);
  EXPECT_NE(dynamic_cast<Allocator *>(made(*root)), nullptr);
  // A region map over the user address space with its first page set aside.
  ASSERT_EQ(q7_msgtag_label(create(*root, { 0x4005 })), 0);
  auto *rm = dynamic_cast<Kiv::Region_map *>(made(*root));
  ASSERT_NE(rm, nullptr);
  EXPECT_EQ(rm->upper_limit(), 0xffffffffu);
  ASSERT_NE(rm->find_area(0, 0), nullptr);
  EXPECT_EQ(rm->find_area(0, 0)->range.end, 0xfffu);
}

TEST_F(Alloc, child_limits_and_quota_exhaustion)
{
  ASSERT_EQ(q7_msgtag_label(create(*root, { Factory, num(), 0x4000 })), 0);
  auto *child = dynamic_cast<Allocator *>(made(*root));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(root->quota().reserved(), 0x4000u + 0x1000);    // and the page that holds child
  std::vector<q7_umword_t> const before = quota_words(*child);
  EXPECT_EQ(before[0], 0x4000u);
  // The root already set aside the child's whole limit, so whatever the child spends or frees must
  // leave these words as they are.
  std::vector<q7_umword_t> const root_before = quota_words(*root);

  // A grandchild larger than what its parent has left: -12, the parent
  // unchanged.
  EXPECT_EQ(q7_msgtag_label(create(*child, { Factory, num(), 0x5000 })), -12);
  EXPECT_EQ(quota_words(*child), before);
  // The object's page and 8 KiB fit the 16 KiB; the next one does not.
  ASSERT_EQ(q7_msgtag_label(create(*child, { 0x4000, num(), 0x2000, num(), 1 })), 0);
  Kiv::Server_object *ds = made(*child);
  std::vector<q7_umword_t> const full = quota_words(*child);
  // One page for the object and 0x2000 for the data make 0x3000. Another 0x2000 would come to
  // 0x5000, above the limit of 0x4000, and the failed attempt must give back whatever it had
  // already taken.
  EXPECT_EQ(full[3], 0x3000u);
  EXPECT_EQ(q7_msgtag_label(create(*child, { 0x4000, num(), 0x2000, num(), 1 })), -12);
  EXPECT_EQ(quota_words(*child), full);
  ASSERT_NE(ds, nullptr);
  delete ds;
  EXPECT_EQ(quota_words(*child), before);
  EXPECT_EQ(quota_words(*root), root_before);
}

TEST_F(Alloc, the_dump_of_the_quota_and_the_free_memory)
{
  ASSERT_EQ(q7_msgtag_label(create(*root, { Factory, num(), 0x300000 })), 0);
  auto *child = dynamic_cast<Allocator *>(made(*root));
  // The level is global and outlives the test, so it is set to 3 once the output has been
  // captured.
  Vorq::Dbg::level = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(-32768, { 0 }), root->label(), u)), 0);
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(-32768, { 0 }), child->label(), u)), 0);
  std::fflush(stdout);
  std::string const out = testing::internal::GetCapturedStdout();
  Vorq::Dbg::level = 3;
  // These figures are read after the dump, so the exact match relies on the dump itself changing
  // neither of them.
  Addr const r = root->quota().reserved();
  Addr const free_total = Kiv::page_alloc().total();
  char expected[512];
  std::snprintf(expected, sizeof(expected),
                "KIV[mem_alloc]: quota: no limit, reserved: %lu bytes (%lu MB)\n"
                "KIV[mem_alloc]: global: avail: %lu bytes (%lu MB)\n"
                "KIV[mem_alloc]: global physical free list:\n",
                (unsigned long)r, (unsigned long)(r >> 20), (unsigned long)free_total,
                (unsigned long)(free_total >> 20));
  // The comparison stops at the heading of the free list, since the entries below it depend on the
  // state of the pool. The child's line comes after them and is therefore searched for.
  EXPECT_EQ(out.substr(0, std::strlen(expected)), expected);
  EXPECT_NE(out.find("KIV[mem_alloc]: quota: limit: 3145728 bytes (3 MB), reserved: 0 bytes (0 MB), "
                     "avail: 3145728 bytes (3 MB), committed: 0 bytes (0 MB)\n"),
            std::string::npos)
    << out;
  EXPECT_EQ(q7_msgtag_label(Kiv::handle_request(request(-32768, {}), root->label(), u)), -1001);
  delete child;
}

TEST_F(Alloc, capability_slots_are_paid_by_the_quota)
{
  // Every object takes a slot of the root task's one bitmap: a small
  // quota cannot hold many of them, whatever their own size.
  ASSERT_EQ(q7_msgtag_label(create(*root, { Factory, num(), 0x4000 })), 0);
  auto *child = dynamic_cast<Allocator *>(made(*root));
  unsigned made_count = 0;
  // The loop ends only because each name space is charged to the child until a create fails. With
  // 0x4000 bytes, at most 0x4000 / Slot_charge of them can fit, and the check for more than 0
  // rules out a child that could make nothing.
  while (q7_msgtag_label(create(*child, { 0x4001 })) == 0)
    ++made_count;
  EXPECT_LE(made_count, 0x4000u / Kiv::Slot_charge);
  EXPECT_GT(made_count, 0u);
  delete child;
}

TEST_F(Alloc, destroying_an_allocator_destroys_what_it_made)
{
  ASSERT_EQ(q7_msgtag_label(create(*root, { 0x4001 })), 0);
  Kiv::Server_object *keep = made(*root);
  // This is taken with keep in place but before the child exists, so deleting the child must bring
  // the root back to exactly this amount.
  Addr const reserved = root->quota().reserved();
  ASSERT_EQ(q7_msgtag_label(create(*root, { Factory, num(), 0x100000 })), 0);
  auto *child = dynamic_cast<Allocator *>(made(*root));
  ASSERT_EQ(q7_msgtag_label(create(*child, { 0x4001 })), 0);
  ASSERT_EQ(q7_msgtag_label(create(*child, { 0x4000, num(), 0x3000 })), 0);
  ASSERT_EQ(q7_msgtag_label(create(*child, { Factory, num(), 0x10000 })), 0);
  auto *grandchild = dynamic_cast<Allocator *>(made(*child));
  ASSERT_EQ(q7_msgtag_label(create(*grandchild, { 0x4000, num(), 0x1000, num(), 1 })), 0);
  // The whole subtree is alive at this point, so deleting it has to raise the total. The test asks
  // just for an increase, not for a certain number of bytes.
  Addr const free_before = Kiv::page_alloc().total();
  // A single delete has to reach two levels down, to the grandchild and its dataspace. It must
  // also unlink the child from the root's list, where keep then stands alone.
  delete child;
  EXPECT_EQ(root->next_object(), keep);
  EXPECT_EQ(keep->next_object(), nullptr);
  EXPECT_EQ(root->quota().reserved(), reserved);
  EXPECT_GT(Kiv::page_alloc().total(), free_before);
}

}
