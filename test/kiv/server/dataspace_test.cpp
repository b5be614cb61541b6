// Dataspaces: the largest-flexpage choice, the protocol's table of
// requests, rights and lengths, the contiguous kinds, the non-contiguous
// classes with their copy-on-write sharing, copies within one dataspace,
// and the page and quota accounting over random sequences.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dataspace_cont.h"
#include "dataspace_noncont.h"
#include "host_cache_op.h"
#include "kiv_fixture.h"
#include "q7/runtime_error.h"
#include "server_loop.h"

namespace {

using Kiv::Addr;
using Kiv::Dataspace;
using Kiv::Dataspace_anon;
using Kiv::Dataspace_noncont;
using Kiv::Dataspace_static;
using Kiv::Fpage_answer;
using Kiv::largest_flexpage;

// Drives dataspaces in two ways: as a client, by putting words in the message registers and
// sending them through handle_request, and directly, by calling methods such as copy, clear and
// find_page. The fixture Ds holds the helpers for both. The label of the reply carries the result
// or a negative error, and the reply words land in the same registers, so a test reads them before
// it sends the next request. Quotas built under the fixture's top quota show who pays for pages
// and tables, and page reference counts show who shares them.
enum : q7_umword_t { Wr = 1, Proto = 0x4000 };

TEST(Largest_flexpage, hot_spot_and_memory_decide_the_order)
{
  Addr const start = 0x10000;   // 64 KiB aligned
  // The address is 0x10000 + 0x5000 = 0x15000 in most rows. Against the hot spot 0x4007000 it
  // differs first in bit 13, so 13 low bits agree: the flexpage starts at 0x14000 and the address
  // lies 0x1000 into it. The window 0x4004000 to 0x4007fff holds only 16 KiB, which cuts the order
  // to 14 although 16 bits agree.
  struct Row
  {
    char const *what;
    Addr offset, hot, wmin, wmax;
    unsigned order;
    Addr in_fpage;
  } const rows[] = {
    { "agrees in 16 bits: the whole 64 KiB", 0x5000, 0x4005000, 0, ~0u, 16, 0x5000 },
    { "agrees in 13 bits: 8 KiB", 0x5000, 0x4007000, 0, ~0u, 13, 0x1000 },
    { "differs in bit 12: 4 KiB", 0x5000, 0x4004000, 0, ~0u, 12, 0 },
    { "hot spot ~0: 4 KiB", 0x4000, 0xffffffff, 0, ~0u, 12, 0 },
    { "window of 16 KiB", 0x5000, 0x4005000, 0x4004000, 0x4007fff, 14, 0x1000 },
  };
  for (Row const &r : rows)
    {
      Fpage_answer const a = largest_flexpage(start, 0x10000, r.offset, 7, r.hot, r.wmin, r.wmax);
      ASSERT_TRUE(a.ok()) << r.what;
      EXPECT_EQ(a.order(), r.order) << r.what;
      EXPECT_EQ(a.word1, r.in_fpage) << r.what;
      EXPECT_EQ(a.base(), (start + r.offset) & ~((Addr(1) << r.order) - 1)) << r.what;
      // The low six bits of the flexpage word are the rights 7 together with 0x10. The order
      // begins at bit 6, as the later checks with order << 6 rely on.
      EXPECT_EQ(a.word0 & 0x3f, 0x17u) << r.what;
    }
  // An offset equal to the size is already outside. A failed answer carries the negative error in
  // word0, where a good one has its flexpage.
  Fpage_answer const out = largest_flexpage(start, 0x10000, 0x10000, 7, 0, 0, ~0u);
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(std::int32_t(out.word0), -34);
  // Never above 1 GiB, even for memory and a window that would allow it.
  EXPECT_EQ(largest_flexpage(0, 0x100000000ull, 0, 7, 0, 0, ~0u).order(), 30u);
}

class Ds : public Kiv_fixture
{
protected:
  // The rights of the caller travel in the low bits of the label, so a test plays a client without
  // the write right by passing 0 here.
  q7_msgtag_t call(Dataspace &d, q7_msgtag_t tag, q7_umword_t rights = Wr)
  {
    return Kiv::handle_request(tag, d.label() | rights, u);
  }
  // Opcode 0, then offset and hot spot as pairs of a low and a high word, then the flags: 4 reads,
  // 6 writes, 5 executes. With flags that makes seven words, and a map of six is refused.
  q7_msgtag_t map(Dataspace &d, Addr offset, Addr hot, q7_umword_t flags, q7_umword_t rights = Wr)
  {
    return call(d, request(Proto, { 0, 0, offset, 0, hot, 0, flags }), rights);
  }
  // Opcode 3 with one item, which takes the last two words: its kind and the label of the source
  // object. hi is the high word of the size. Kind 0x3c names an object of the server by its label,
  // 0x38 a capability that was received.
  q7_msgtag_t copy_in(Dataspace &d, Addr dst, Q7::Epiface *src, Addr s, Addr size,
                      q7_umword_t hi = 0, q7_umword_t kind = 0x3c, q7_umword_t rights = Wr)
  {
    return call(d, request(Proto, { 3, 0, dst, 0, s, 0, size, hi, kind, src ? src->label() : 0 }, 1),
                rights);
  }

  static unsigned char *bytes(Addr a) { return reinterpret_cast<unsigned char *>(a); }
  // The byte at offset as the root task sees it.
  static unsigned char peek(Dataspace &d, Addr offset)
  {
    Addr a, n;
    EXPECT_EQ(d.copy_address(offset, Dataspace::For_read, &a, &n), 0);
    return *bytes(a);
  }
  // For_write brings in a missing page and gives the dataspace its own copy of a shared one before
  // the byte is stored, so a poke never shows through in another holder. The assertion leaves only
  // this helper, not the calling test.
  static void poke(Dataspace &d, Addr offset, unsigned char v)
  {
    Addr a, n;
    ASSERT_EQ(d.copy_address(offset, Dataspace::For_write, &a, &n), 0);
    *bytes(a) = v;
  }

  Addr block(Addr size, Addr align) { return Kiv::page_alloc().alloc(size, align); }

  // Both have no parent and a limit of 0, yet quotas of several MiB are built under top. A quota
  // of limit 0 below top is another matter, see anonymous_sizes.
  Kiv::Q_alloc objects{ nullptr, 0 };
  Kiv::Quota top{ nullptr, 0 };
};

TEST_F(Ds, the_protocol_table)
{
  // Aligned to its full 8 KiB, so that one flexpage of order 13 can cover both pages in the check
  // of the first map answer.
  Addr const mem = block(0x2000, 0x2000);
  // The size is 5000 bytes and rounds up to 0x2000. Execute is left out of the flags on purpose:
  // the row that maps for execute depends on it.
  Dataspace_static ds(&pool, mem, 0x1388, Dataspace::Read | Dataspace::Write, 12, 0, ~0u);
  // A missing right gives -1 for a map but -13 for a clear. The map and clear rows are bounded by
  // the rounded size: byte 0x1387 is the last one inside the dataspace, while 0x2000 is the first
  // offset refused. Allocating on a static dataspace succeeds even at 0x5000 and without the write
  // right.
  struct Row
  {
    char const *what;
    int proto;
    std::initializer_list<q7_umword_t> words;
    unsigned items;
    q7_umword_t rights;
    int label;
  } const rows[] = {
    { "no words", Proto, {}, 0, Wr, -1001 },
    { "map of 6 words", Proto, { 0, 0, 0, 0, 0, 0 }, 0, Wr, -1001 },
    { "copy-in without item", Proto, { 3, 0, 0, 0, 0, 0, 1, 0 }, 0, Wr, -1001 },
    { "clear of 5 words", Proto, { 1, 0, 0, 0, 0 }, 0, Wr, -1001 },
    { "unknown opcode", Proto, { 9 }, 0, Wr, -38 },
    { "other protocol", 0x4001, { 0 }, 0, Wr, -39 },
    { "meta", -21, { 0 }, 0, Wr, 1 },
    { "map for write without the right", Proto, { 0, 0, 0, 0, 0, 0, 6 }, 0, 0, -1 },
    { "map for execute without the flag", Proto, { 0, 0, 0, 0, 0, 0, 5 }, 0, Wr, -1 },
    { "map for read", Proto, { 0, 0, 0, 0, 0, 0, 4 }, 0, 0, 0 },
    { "map in the last partial page", Proto, { 0, 0, 0x1387, 0, 0, 0, 4 }, 0, 0, 0 },
    { "clear without the right", Proto, { 1, 0, 0, 0, 16, 0 }, 0, 0, -13 },
    { "clear", Proto, { 1, 0, 0, 0, 16, 0 }, 0, Wr, 0 },
    { "clear at the rounded size", Proto, { 1, 0, 0x2000, 0, 16, 0 }, 0, Wr, -34 },
    { "allocate of a static one", Proto, { 4, 0, 0x5000, 0, 1, 0 }, 0, 0, 0 },
  };
  for (Row const &r : rows)
    EXPECT_EQ(q7_msgtag_label(call(ds, request(r.proto, r.words, r.items), r.rights)), r.label)
      << r.what;
  // 40 words and 12 items of two words each come to 64 words, which is refused whatever the
  // registers hold. Setting the first word to 0 repeats this with the map opcode, which 40 words
  // would otherwise satisfy.
  EXPECT_EQ(q7_msgtag_label(call(ds, q7_msgtag(Proto, 40, 12, 0))), -1001);
  u->mr[0] = 0;
  EXPECT_EQ(q7_msgtag_label(call(ds, q7_msgtag(Proto, 40, 12, 0))), -1001) << "overlong map";
  // Seven words are also the length of a map, so the protocol has to decide before the length and
  // opcode are looked at as a dataspace request.
  EXPECT_EQ(q7_msgtag_label(call(ds, q7_msgtag(-21, 7, 0, 0))), 1) << "meta with map's words";

  ASSERT_EQ(q7_msgtag_label(map(ds, 0, 0, 4, 0)), 0);
  EXPECT_EQ(u->mr[0], q7_umword_t(Q7_ITEM_MAP));
  EXPECT_EQ(u->mr[1], q7_umword_t(mem) | 13 << 6 | 0x14);    // no write bit
  // Offset 0x1234 and hot spot 0x7000123 differ in bit 12, so only one 4 KiB page goes out. Both
  // are cut to their page: the item names 0x7000000 and the flexpage mem + 0x1000.
  ASSERT_EQ(q7_msgtag_label(map(ds, 0x1234, 0x7000123, 0x26)), 0);
  EXPECT_EQ(u->mr[0], 0x7000000u | 0x10 | 8);                // caching mode 0x20
  EXPECT_EQ(u->mr[1], q7_umword_t(mem + 0x1000) | 12 << 6 | 0x16);

  // Opcode 2 answers the unrounded size and the flags as this caller may use them: 4 without the
  // write right, 6 with it.
  ASSERT_EQ(q7_msgtag_label(call(ds, request(Proto, { 2 }), 0)), 0);
  EXPECT_EQ(u->mr[0], 0x1388u);
  EXPECT_EQ(u->mr[2], 4u);
  ASSERT_EQ(q7_msgtag_label(call(ds, request(Proto, { 2 }))), 0);
  EXPECT_EQ(u->mr[2], 6u);
  ASSERT_EQ(q7_msgtag_label(call(ds, request(Proto, { 5 }))), 0);
  EXPECT_EQ(q7_msgtag_words(call(ds, request(Proto, { 5 }))), 2u);
  EXPECT_EQ(u->mr[0] | u->mr[1], 0u);
}

TEST_F(Ds, a_map_past_the_end_says_where)
{
  Addr const mem = block(0x2000, 0x1000);
  Dataspace_static ds(&pool, mem, 0x1388, Dataspace::Read, 12, 0, ~0u);
  testing::internal::CaptureStdout();
  // The label is kept until the capture has ended. A failed expectation prints to stdout as well
  // and would end up in the text compared below.
  int const label = q7_msgtag_label(map(ds, 0x2345, 0, 4));
  std::fflush(stdout);
  EXPECT_EQ(label, -34);
  // The message gives the offset cut to its page, 0x2345 to 0x2000, but the size unrounded, both
  // in hexadecimal.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "KIV: ds access out of bounds: offset=2000 size=1388\n");
  // Offsets and sizes are the low words: the high ones cannot wrap them.
  EXPECT_EQ(q7_msgtag_label(call(ds, request(Proto, { 0, 0, 0x1000, 0xffffffff, 0, 0, 4 }))), 0);
}

// The bounds check of map and address in 32 bits against the rounded
// size in 64, up to a size whose rounded size is 2^32.
TEST_F(Ds, offsets_within_the_rounded_size)
{
  struct Row
  {
    Addr size;
    unsigned page_shift;
  } const rows[] = { { 0, 12 }, { 1, 12 }, { 0x1000, 12 }, { 0x1001, 12 }, { 0x1388, 21 },
                     { 0x200000, 21 }, { 0xfffff000, 12 }, { 0xffffffff, 12 } };
  for (Row const &r : rows)
    {
      // The start address 0 is enough because only the bounds arithmetic is asked for; no byte of
      // the memory is touched.
      Dataspace_static ds(&pool, 0, r.size, Dataspace::Read, r.page_shift, 0, ~0u);
      // 64 bits are needed here: 0xffffffff rounds up to 2^32, which would be 0 in an Addr and put
      // each offset outside.
      std::uint64_t const end = ds.rounded_size();
      for (std::uint64_t o : { std::uint64_t(0), std::uint64_t(r.size), end - 1, end, end + 1,
                               std::uint64_t(0xfff), std::uint64_t(0xffffffff) })
        {
          // An offset that does not fit an Addr would be cut by the cast below, 2^32 to 0 for
          // instance, and compared as a different offset. This also skips end - 1 when end is 0,
          // since it wraps to the largest 64-bit value.
          if (o > 0xffffffff)
            continue;
          EXPECT_EQ(ds.within(Addr(o)), o < end) << std::hex << r.size << " at " << o;
        }
    }
}

TEST_F(Ds, copy_in_checks_its_source)
{
  Addr const a = block(0x1000, 0x1000), b = block(0x1000, 0x1000);
  Dataspace_static dst(&pool, a, 0x1000, 7, 12, 0, ~0u);
  // Flags 5 lack the write bit 2, so this one can serve as a source but is refused as a
  // destination, even for a caller with the write right.
  Dataspace_static ro(&pool, b, 0x1000, 5, 12, 0, ~0u);
  std::memset(bytes(b), 'b', 0x1000);
  std::memset(bytes(a), 'a', 0x1000);
  EXPECT_EQ(q7_msgtag_label(copy_in(dst, 0, &ro, 0, 16, 0, 0x38)), -22);   // a capability, not ours
  EXPECT_EQ(q7_msgtag_label(copy_in(dst, 0, &pool, 0, 16)), -22);          // ours, not a dataspace
  EXPECT_EQ(q7_msgtag_label(copy_in(dst, 0, &ro, 0, 16, 0, 0x3c, 0)), -13);
  EXPECT_EQ(q7_msgtag_label(copy_in(ro, 0, &dst, 0, 16)), -13);
  EXPECT_EQ(q7_msgtag_label(copy_in(dst, 0, &ro, 0, 0)), 0);
  EXPECT_EQ(bytes(a)[0], 'a');
  EXPECT_EQ(q7_msgtag_label(copy_in(dst, 0x10, &ro, 0, 0x20)), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(a), 0x40),
            std::string(0x10, 'a') + std::string(0x20, 'b') + std::string(0x10, 'a'));
  // Fewer bytes than asked for are no success.
  EXPECT_EQ(q7_msgtag_label(copy_in(dst, 0xff0, &ro, 0, 0x20)), -34);
  // The high word counts for the size of a copy: this asks for 0x100000020 bytes. Using the low
  // word alone would find 0x20 bytes that fit and report success.
  EXPECT_EQ(q7_msgtag_label(copy_in(dst, 0, &ro, 0, 0x20, 1)), -34);
}

TEST_F(Ds, copy_in_onto_itself)
{
  Addr const a = block(0x3000, 0x1000);
  Dataspace_static cont(&pool, a, 0x3000, 7, 12, 0, ~0u);
  for (unsigned i = 0; i < 0x3000; ++i)
    bytes(a)[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> model(bytes(a), bytes(a) + 0x3000);
  std::memmove(&model[0x800], &model[0], 0x2000);
  EXPECT_EQ(q7_msgtag_label(copy_in(cont, 0x800, &cont, 0, 0x2000)), 0);
  EXPECT_TRUE(std::equal(model.begin(), model.end(), bytes(a)));
  std::memmove(&model[0], &model[0x900], 0x2000);
  EXPECT_EQ(q7_msgtag_label(copy_in(cont, 0, &cont, 0x900, 0x2000)), 0);
  EXPECT_TRUE(std::equal(model.begin(), model.end(), bytes(a)));

  // Pages of one non-contiguous dataspace are never shared with
  // themselves: equal offsets change nothing, others copy bytes.
  std::unique_ptr<Dataspace_noncont> nc(
    Dataspace_noncont::create(&objects, &top, &pool, 0x3000, 0, ~0u, 7));
  for (unsigned i = 0; i < 0x3000; i += 0x100)
    poke(*nc, i, static_cast<unsigned char>(i >> 8));
  EXPECT_EQ(q7_msgtag_label(copy_in(*nc, 0x1000, nc.get(), 0x1000, 0x1000)), 0);
  // find_page returns the page address with flag bits in its low 12 bits, so they are masked off
  // before the address is used. A count of 1 shows that the copy onto the same offsets took no
  // second reference.
  EXPECT_EQ(Kiv::Pages::ref_count(reinterpret_cast<void *>(nc->find_page(0x1000) & ~0xfffu)), 1u);
  // The page at 0x1000 is both source and destination. Offset 0x2000 must end up with 0x10, the
  // old value at 0x1000; copying the low page first would overwrite that value and leave 0 there.
  EXPECT_EQ(q7_msgtag_label(copy_in(*nc, 0x1000, nc.get(), 0, 0x2000)), 0);
  for (unsigned i = 0x1000; i < 0x3000; i += 0x100)
    EXPECT_EQ(peek(*nc, i), static_cast<unsigned char>((i - 0x1000) >> 8)) << i;
}

TEST_F(Ds, anonymous_sizes)
{
  Kiv::Quota q(&top, 0x800000);
  {
    Dataspace_anon d(&pool, &q, 5000, 7, 12, 0, ~0u);
    EXPECT_EQ(d.size(), 5000u);
    // The quota is charged for whole pages, two for 5000 bytes, while size() keeps the number
    // asked for.
    EXPECT_EQ(q.committed(), 8192u);
    EXPECT_EQ(q7_msgtag_label(map(d, 0x1000, 0, 6)), 0);
    std::uint64_t dev;
    // The length goes in as a wish and comes back cut to what is left: 5000 - 4096 = 904 bytes.
    // The limit here is the unrounded size, so offset 5000 fails below although its page exists.
    Addr n = 0x10000;
    EXPECT_EQ(d.dma_map(0x1000, &n, &dev), 0);
    EXPECT_EQ(n, 5000u - 0x1000);
    EXPECT_EQ(dev, std::uint64_t(d.start() + 0x1000));
    EXPECT_EQ(d.dma_map(5000, &n, &dev), -34);
    std::memset(bytes(d.start()), 1, 8192);
    // Unlike dma_map, clear runs to the rounded size: byte 0x1fff becomes 0 although the dataspace
    // ends at 0x1387. Byte 0xfff, just before the offset, stays as it was.
    EXPECT_EQ(d.clear(0x1000, 0x100000), 0);
    EXPECT_EQ(bytes(d.start())[0x1fff], 0);
    EXPECT_EQ(bytes(d.start())[0xfff], 1);
  }
  EXPECT_EQ(q.committed(), 0u);
  {
    Dataspace_anon big(&pool, &q, 0x200000, 7, 21, 0, ~0u);
    EXPECT_EQ(big.start() & 0x1fffff, 0u);
    ASSERT_EQ(q7_msgtag_label(map(big, 0, 0x40000000, 4)), 0);
    EXPECT_EQ((u->mr[1] >> 6) & 0x3f, 21u);
  }
  {
    // All but 1 MiB of the 8 MiB limit.
    Dataspace_anon most(&pool, &q, -0x100000, 7, 12, 0, ~0u);
    EXPECT_EQ(most.size(), 0x700000u);
    EXPECT_EQ(q.committed(), 0x700000u);
  }
  // A negative size means the limit less that amount. Taking away the full 8 MiB leaves no bytes,
  // and that is refused like a size one byte over the limit.
  EXPECT_THROW(Dataspace_anon(&pool, &q, -0x800000, 7, 12, 0, ~0u), Q7::Out_of_memory);
  EXPECT_THROW(Dataspace_anon(&pool, &q, 0x800001, 7, 12, 0, ~0u), Q7::Out_of_memory);
  Kiv::Quota none(&top, 0);
  // With a limit of 0 there is nothing to count back from, so a negative size fails here too.
  EXPECT_THROW(Dataspace_anon(&pool, &none, -1, 7, 12, 0, ~0u), Q7::Out_of_memory);
  // Memory the page allocator cannot give leaves the quota as it was.
  EXPECT_THROW(Dataspace_anon(&pool, &q, 0x1000, 7, 12, 1, 0x1000), Q7::Out_of_memory);
  // A constructor that throws gets no destructor call, so whatever it had charged or reserved must
  // be given back on the way out.
  EXPECT_EQ(q.reserved(), 0u);
  EXPECT_EQ(q.committed(), 0u);
}

TEST_F(Ds, destroying_contiguous_memory_revokes_it_in_the_largest_pieces)
{
  Addr const mem = block(0x400000, 0x400000);
  {
    Dataspace_static ds(&pool, mem, 0x400000, 7, 12, 0, ~0u);
  }
  EXPECT_EQ(unmapped(), (std::vector<q7_umword_t>{ q7_umword_t(mem) | 22 << 6 | 0x17 }));
  // Five pages leave room to move the start up by one page when it is odd. Three pages from an
  // even page then split into one piece of 8 KiB and one of 4 KiB.
  Addr const odd = block(0x5000, 0x1000);
  // Starts the fake kernel's record afresh, so that unmapped() lists the pieces of the second
  // dataspace alone.
  k.reset();
  SetUp();
  {
    Dataspace_static ds(&pool, odd + 0x1000 * ((odd >> 12) & 1), 0x3000, 5, 12, 0, ~0u);
  }
  std::vector<q7_umword_t> const pieces = unmapped();
  ASSERT_EQ(pieces.size(), 2u);
}

TEST_F(Ds, non_contiguous_classes_by_size)
{
  // One page needs no table. 0x400000 bytes are 1024 pages at four bytes an entry, hence 4096; the
  // two pages of 4097 bytes still take the smallest table, 1024. One byte more than 4 MiB changes
  // to two levels, of which only the first is paid for at creation.
  struct Row
  {
    Addr size;
    Dataspace_noncont::Kind kind;
    Addr table;
  } const rows[] = {
    { 4096, Dataspace_noncont::One_page, 0 },
    { 4097, Dataspace_noncont::Small, 1024 },
    { 0x400000, Dataspace_noncont::Small, 4096 },
    { 0x400001, Dataspace_noncont::Big, 1024 },
  };
  for (Row const &r : rows)
    {
      Kiv::Quota q(&top, 0x1000000);
      {
        std::unique_ptr<Dataspace_noncont> d(
          Dataspace_noncont::create(&objects, &q, &pool, r.size, 0, ~0u, 7));
        EXPECT_EQ(d->kind(), r.kind) << r.size;
        EXPECT_EQ(d->table_bytes(), r.table) << r.size;
        // The flags are the 7 passed in with 0x100 added by the class.
        EXPECT_EQ(d->flags(), 0x107u);
        EXPECT_EQ(q.committed(), r.table) << r.size;
        Addr const last = r.size - 1;
        ASSERT_EQ(q7_msgtag_label(map(*d, last, 0, 6)), 0) << r.size;
        Addr const extra = r.kind == Dataspace_noncont::Big ? 4096 : 0;   // its second level
        EXPECT_EQ(q.committed(), r.table + extra + 4096) << r.size;
        // Scattered pages have no single device address, so this fails before the null pointers
        // would be written through.
        EXPECT_EQ(d->dma_map(0, nullptr, nullptr), -22);
      }
      EXPECT_EQ(q.committed(), 0u) << r.size;
    }
}

TEST_F(Ds, pages_come_on_first_touch_and_go_with_clear)
{
  Kiv::Quota q(&top, 0x100000);
  std::unique_ptr<Dataspace_noncont> d(Dataspace_noncont::create(&objects, &q, &pool, 0x4000, 0, ~0u, 7));
  Addr const table = q.committed();
  ASSERT_EQ(q7_msgtag_label(map(*d, 0x1000, 0, 6)), 0);
  Addr const page = u->mr[1] & ~0xfffu;
  EXPECT_EQ(std::string(reinterpret_cast<char *>(page), 4096), std::string(4096, '\0'));
  EXPECT_EQ(q.committed(), table + 4096);
  ASSERT_EQ(q7_msgtag_label(map(*d, 0x1000, 0, 4)), 0);
  EXPECT_EQ(q.committed(), table + 4096);
  std::memset(bytes(page), 9, 4096);
  EXPECT_EQ(d->clear(0x1000, 0x1000), 0);
  EXPECT_EQ(q.committed(), table);
  // The page the clear gave back comes again, zeroed to its last byte.
  ASSERT_EQ(q7_msgtag_label(map(*d, 0x1000, 0, 4)), 0);
  EXPECT_EQ(u->mr[1] & ~0xfffu, page);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(page), 4096), std::string(4096, '\0'));
  EXPECT_EQ(d->clear(0x3000, 0xffffffff), 0);         // up to the rounded size, no further
  EXPECT_EQ(d->clear(0x4000, 1), -34);
  // Clearing part of a page cannot give the page back. It brings the page in instead, which the
  // next check sees.
  EXPECT_EQ(d->clear(0x2800, 0x100), 0);              // half a page never touched
  EXPECT_NE(d->find_page(0x2000), 0u);
  // allocate checks the unrounded size; without the write right it makes
  // pages present and breaks no sharing.
  EXPECT_EQ(d->allocate(0x3fff, 2, 0), -34);
  EXPECT_EQ(d->allocate(0x1000, 0xffffffff, 1), -34);    // a size that wraps the end
  EXPECT_EQ(d->allocate(0x4000, 0, 1), -34);
  // The pages at 0x1000 and 0x2000 are already present, so only the other two are new. The total
  // of four pages shows that none is charged twice.
  EXPECT_EQ(d->allocate(0, 0x4000, 0), 0);
  EXPECT_EQ(q.committed(), table + 4 * 4096);
}

TEST_F(Ds, copy_on_write_keeps_the_source)
{
  // Two quotas, so that the charge of the copy's owner can be told from that of the source.
  Kiv::Quota qa(&top, 0x100000), qb(&top, 0x100000);
  std::unique_ptr<Dataspace_noncont> a(Dataspace_noncont::create(&objects, &qa, &pool, 0x2000, 0, ~0u, 7));
  auto *b = Dataspace_noncont::create(&objects, &qb, &pool, 0x2000, 0, ~0u, 7);
  poke(*a, 0, 'x');
  poke(*a, 0x1000, 'y');
  EXPECT_EQ(b->copy(0, a.get(), 0, 0x2000), 0x2000u);
  // The entries are equal with their flag bits: sharing marks the source as well, or a later write
  // through a would change what b reads.
  EXPECT_EQ(a->find_page(0), b->find_page(0));
  EXPECT_TRUE(a->find_page(0) & Dataspace_noncont::Shared);
  EXPECT_EQ(qb.committed(), 1024u + 2 * 4096);           // its table and an entry's share each

  ASSERT_EQ(q7_msgtag_label(map(*b, 0, 0, 6)), 0);       // a write fault on b's first page
  EXPECT_NE(a->find_page(0) & ~0xfffu, b->find_page(0) & ~0xfffu);
  poke(*b, 0, 'z');
  EXPECT_EQ(peek(*a, 0), 'x');
  EXPECT_EQ(peek(*b, 0), 'z');
  EXPECT_EQ(peek(*b, 0x1000), 'y');

  Addr const shared = a->find_page(0x1000) & ~0xfffu;
  // After this a is the last holder of the second page, but its entry keeps the Shared bit until
  // the next write fault looks at the reference count.
  delete b;
  EXPECT_EQ(qb.committed(), 0u);
  ASSERT_EQ(q7_msgtag_label(map(*a, 0x1000, 0, 6)), 0);  // the only holder: just the bit goes
  EXPECT_EQ(a->find_page(0x1000), shared | Dataspace_noncont::Unclean);

  // Offsets that differ inside the page take the byte copy.
  std::unique_ptr<Dataspace_noncont> c(Dataspace_noncont::create(&objects, &qb, &pool, 0x2000, 0, ~0u, 7));
  std::unique_ptr<Dataspace_noncont> sparse(Dataspace_noncont::create(&objects, &qb, &pool, 0x2000, 0, ~0u, 7));
  // The offsets 0x20 and 0x10 differ within the page, so no page can be shared. Reading the source
  // for the byte copy brings in its untouched page too, and both dataspaces then own theirs.
  EXPECT_EQ(c->copy(0x20, sparse.get(), 0x10, 0x1000), 0x1000u);
  EXPECT_NE(c->find_page(0), 0u);
  EXPECT_NE(sparse->find_page(0), 0u);
  EXPECT_FALSE(c->find_page(0) & Dataspace_noncont::Shared);
}

// A page the root task zeroed or copied is cleaned from the data cache
// once, before the first mapping that would not see the cached bytes: an
// executable one or one of another caching mode. Cached mappings for
// reading and writing need none.
TEST_F(Ds, written_pages_are_cleaned_before_they_go_out_past_the_cache)
{
  struct Row
  {
    char const *what;
    unsigned ds_flags;
    // Each row maps the same page twice. A clean on the first map must not come again on the
    // second, because cleaning takes the Unclean bit away.
    q7_umword_t first, second;   // map flags
    unsigned first_cleans, second_cleans;
  } const rows[] = {
    { "read and write, cached", 7, 6, 4, 0, 0 },
    { "executable at once", 7, 5, 5, 1, 0 },
    { "cached first, executable later", 7, 6, 5, 0, 1 },
    { "caching mode 0x10", 7, 0x16, 6, 1, 0 },
    { "caching mode 0x20", 7, 0x24, 0x24, 1, 0 },
    { "caching mode 0x30 is the cached one", 7, 0x34, 6, 0, 0 },
    { "a dataspace of caching mode 0x10", 7 | 0x10, 6, 6, 1, 0 },
  };
  Kiv::Quota q(&top, 0x100000);
  for (Row const &r : rows)
    {
      // A new dataspace for each row, so that the first map brings in a freshly zeroed page that
      // has not been cleaned yet.
      std::unique_ptr<Dataspace_noncont> d(Dataspace_noncont::create(&objects, &q, &pool, 0x2000, 0, ~0u,
                                                                     r.ds_flags));
      auto &calls = Kiv_test::cache_calls();
      calls.clear();
      ASSERT_EQ(q7_msgtag_label(map(*d, 0x1000, 0, r.first)), 0) << r.what;
      Addr const page = u->mr[1] & ~0xfffu;
      std::vector<Kiv_test::Cache_call> const one{ { Kiv::Cache_clean, page, page + 4096 } };
      EXPECT_EQ(calls, r.first_cleans ? one : std::vector<Kiv_test::Cache_call>{}) << r.what;
      calls.clear();
      ASSERT_EQ(q7_msgtag_label(map(*d, 0x1000, 0, r.second)), 0) << r.what;
      EXPECT_EQ(calls, r.second_cleans ? one : std::vector<Kiv_test::Cache_call>{}) << r.what;
    }

  // A copy on write, and a page left to its only holder, keep the bit
  // until an executable mapping cleans them.
  Kiv::Quota qb(&top, 0x100000);
  std::unique_ptr<Dataspace_noncont> a(Dataspace_noncont::create(&objects, &q, &pool, 0x2000, 0, ~0u, 7));
  std::unique_ptr<Dataspace_noncont> b(Dataspace_noncont::create(&objects, &qb, &pool, 0x2000, 0, ~0u, 7));
  poke(*a, 0, 'x');
  poke(*a, 0x1000, 'y');
  ASSERT_EQ(b->copy(0, a.get(), 0, 0x2000), 0x2000u);
  auto &calls = Kiv_test::cache_calls();
  calls.clear();
  // The write fault makes the root task copy the page, which leaves cached bytes behind. A cached
  // mapping sees them, so the clean waits for the executable map below.
  ASSERT_EQ(q7_msgtag_label(map(*b, 0, 0, 6)), 0);
  Addr const copy = b->find_page(0) & ~0xfffu;
  EXPECT_NE(copy, a->find_page(0) & ~0xfffu);
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(q7_msgtag_label(map(*b, 0, 0, 5)), 0);
  EXPECT_EQ(calls, (std::vector<Kiv_test::Cache_call>{ { Kiv::Cache_clean, copy, copy + 4096 } }));
  b.reset();
  calls.clear();
  ASSERT_EQ(q7_msgtag_label(map(*a, 0x1000, 0, 6)), 0);
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(q7_msgtag_label(map(*a, 0x1000, 0, 5)), 0);
  // Taken without a mask on purpose: the comparison with the cleaned range holds only if the
  // Shared and Unclean bits are both gone from the entry.
  Addr const kept = a->find_page(0x1000);
  EXPECT_EQ(calls, (std::vector<Kiv_test::Cache_call>{ { Kiv::Cache_clean, kept, kept + 4096 } }));
}

TEST_F(Ds, read_only_static_pages_are_shared_and_copied_on_the_first_write)
{
  Addr const mem = block(0x2000, 0x1000);
  std::memset(bytes(mem), 's', 0x2000);
  Dataspace_static rom(&pool, mem, 0x2000, 0x105, 12, 0, ~0u);
  Kiv::Quota q(&top, 0x100000);
  std::unique_ptr<Dataspace_noncont> d(Dataspace_noncont::create(&objects, &q, &pool, 0x2000, 0, ~0u, 7));
  EXPECT_EQ(d->copy(0, &rom, 0, 0x2000), 0x2000u);
  EXPECT_EQ(d->find_page(0), mem | Dataspace_noncont::Shared);
  // One reference belongs to the static dataspace and one to the entry in d. The write below drops
  // the entry's, and destroying d drops the one it still has on the second page.
  EXPECT_EQ(Kiv::Pages::ref_count(reinterpret_cast<void *>(mem)), 2u);
  poke(*d, 0, 'w');
  EXPECT_EQ(bytes(mem)[0], 's');
  EXPECT_EQ(Kiv::Pages::ref_count(reinterpret_cast<void *>(mem)), 1u);
  d.reset();
  EXPECT_EQ(Kiv::Pages::ref_count(reinterpret_cast<void *>(mem + 0x1000)), 1u);
  EXPECT_EQ(q.committed(), 0u);
}

// Every page's count is the entries that hold it plus the static
// references, and every quota's committed bytes are its entries' pages
// and its tables, whatever maps, copies, clears and destructions come.
TEST_F(Ds, the_accounting_holds_over_random_sequences_of_two_allocators)
{
  // The seed is fixed so that a failing step can be reached again by running the test again.
  std::mt19937 rng(0x5eed);
  Addr const rom_mem = block(0x8000, 0x1000);
  Kiv::Quota q[2] = { { &top, 0x100000 }, { &top, 0x100000 } };
  auto counts = [](Addr page) { return Kiv::Pages::ref_count(reinterpret_cast<void *>(page)); };
  // Taken before rom exists, so a page of rom is later expected to count this value, one for rom
  // itself and one for each entry that holds it.
  std::map<Addr, std::uint32_t> before;
  for (Addr p = rom_mem; p < rom_mem + 0x8000; p += 0x1000)
    before[p] = counts(p);
  auto *rom = new (&objects) Dataspace_static(&pool, rom_mem, 0x8000, 0x105, 12, 0, ~0u);

  struct Live
  {
    Dataspace_noncont *ds;
    unsigned owner;
  };
  std::vector<Live> live;
  Addr const sizes[] = { 0x1000, 0x6000, 0x401000 };
  // Rebuilds the expected state from the entries alone. A page shared by two dataspaces is counted
  // twice in held and charged to both owners, the same rule the copy-on-write test shows.
  // table_bytes has to include second-level tables made since creation, or the sums would differ.
  auto check = [&] {
    std::map<Addr, std::uint32_t> held;
    Addr charged[2] = { 0, 0 };
    for (Live const &l : live)
      {
        charged[l.owner] += l.ds->table_bytes();
        // Walks the dataspace page by page. Entries below 0x1000 carry no page address and are
        // passed over.
        for (Addr off = 0; off < l.ds->rounded_size(); off += 0x1000)
          if (Dataspace_noncont::Page e = l.ds->find_page(off); e >= 0x1000)
            {
              ++held[e & ~0xfffu];
              charged[l.owner] += 0x1000;
            }
      }
    for (unsigned i = 0; i < 2; ++i)
      ASSERT_EQ(q[i].committed(), charged[i]);
    for (auto const &[page, n] : held)
      {
        bool const in_rom = page >= rom_mem && page < rom_mem + 0x8000;
        ASSERT_EQ(counts(page), n + (in_rom ? before[page] + 1 : 0)) << std::hex << page;
      }
  };

  for (unsigned step = 0; step < 600; ++step)
    {
      unsigned const what = rng() % 6;
      // Creating whenever fewer than two are alive keeps the picks below from an empty list. a and
      // b may still be the same dataspace, which runs the copy onto itself.
      if (live.size() < 2 || what == 0)
        {
          unsigned const owner = rng() % 2;
          live.push_back({ Dataspace_noncont::create(&objects, &q[owner], &pool,
                                                     sizes[rng() % 3], 0, ~0u, 7), owner });
        }
      else
        {
          Live &a = live[rng() % live.size()];
          Live &b = live[rng() % live.size()];
          // One offset in four is moved by 0x10, so that copies from rom take the byte copy as
          // well as the sharing.
          Addr const off = (rng() % 8) * 0x1000 + (rng() % 4 == 0 ? 0x10 : 0);
          switch (what)
            {
            case 1:
              if (off < a.ds->rounded_size())
                map(*a.ds, off, 0, rng() % 2 ? 6 : 4);
              break;
            case 2:
              // Both offsets are page aligned, so this copy can share pages. Offset and size are
              // drawn without regard to the size of either dataspace, so ranges past the end occur
              // too.
              a.ds->copy(off & ~0xfffu, b.ds, (rng() % 6) * 0x1000, (rng() % 4) * 0x1000);
              break;
            case 3:
              a.ds->copy(off, rom, (rng() % 8) * 0x1000, 0x3000);
              break;
            case 4:
              a.ds->clear(off, (rng() % 3) * 0x1000 + 0x800);
              break;
            // Only 5 arrives here. The erase makes the references a and b invalid, so neither may
            // be used after it.
            default:
              {
                std::size_t const i = rng() % live.size();
                delete live[i].ds;
                live.erase(live.begin() + long(i));
              }
            }
        }
      check();
      // A fatal assertion inside check leaves only the lambda, so the loop has to ask for it and
      // stop at the first step that broke the accounting.
      if (HasFatalFailure())
        return;
    }
  for (Live const &l : live)
    delete l.ds;
  live.clear();
  check();
  EXPECT_EQ(q[0].committed(), 0u);
  EXPECT_EQ(q[1].committed(), 0u);
  // With the entries gone, only rom's own reference is left on its pages. rom is deleted last
  // because entries could refer to its memory until then.
  for (Addr p = rom_mem; p < rom_mem + 0x8000; p += 0x1000)
    EXPECT_EQ(counts(p), before[p] + 1);
  delete rom;
}

}
