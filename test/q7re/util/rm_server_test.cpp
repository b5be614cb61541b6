// The region-map protocol over a program's own map: every request's
// layout, the lengths and names that lie, and the replies.

#include "fake_kernel.h"

#include <cstring>
#include <functional>
#include <string>

#include "q7/re/util/region_ops.h"
#include "q7/re/util/rm_server.h"

namespace {

using Vorq::Util::Region_map;
using Vorq::Util::Rm_server;

// The map is its own server: it hands its type to Rm_server, so rm_dispatch acts on the very
// regions and areas the tests then inspect.
struct Loader_map : Region_map<Vorq::Region_handler>, Rm_server<Loader_map>
{
  Loader_map() : Region_map(0x1000, 0xbfffffff) {}
};

enum : q7_umword_t
{
  Rm = 0x4005,
  Local_item = 0x3e,
  Ds_slot = 9,
  Reserved = 0x800,
  Search = 0x20000,
};

// The defaults make an attach that succeeds, so a test changes only the field it is about. The
// name goes out with its terminating zero, which the length counts.
struct Attach
{
  q7_umword_t start = 0x10000;
  q7_umword_t size = 0x1000;
  q7_umword_t flags = 0x6;
  uint64_t offset = 0;
  unsigned char align = 12;
  q7_umword_t client = 0x7000;
  std::string name = "rom/hello";
  uint64_t name_offset = 0x1234;
  bool item = true;
  q7_umword_t item0 = Local_item;
};

// The request as a client builds it; answers its tag.
q7_msgtag_t attach_request(q7_utcb *u, Attach const &a)
{
  memset(u->mr, 0, sizeof(u->mr));
  u->mr[0] = 0;
  u->mr[1] = a.start;
  u->mr[2] = a.size;
  u->mr[3] = a.flags;
  u->mr[4] = q7_umword_t(a.offset);
  u->mr[5] = q7_umword_t(a.offset >> 32);
  u->mr[6] = a.align;
  u->mr[7] = a.client;
  u->mr[8] = q7_umword_t(a.name.size() + 1);
  memcpy(reinterpret_cast<char *>(u->mr) + 36, a.name.c_str(), a.name.size() + 1);
  // The name starts at byte 36, behind nine words, and the 64-bit offset after it is aligned to 8
  // bytes. For "rom/hello", 36 + 10 = 46 rounds up to 48, so the offset takes words 12 and 13 and
  // the request has 14 words.
  unsigned words = ((36 + unsigned(a.name.size()) + 1 + 7) & ~7u) / 4;
  u->mr[words] = q7_umword_t(a.name_offset);
  u->mr[words + 1] = q7_umword_t(a.name_offset >> 32);
  words += 2;
  if (!a.item)
    return q7_msgtag(Rm, words, 0, 0);
  // The item sits directly behind the counted words; the tag announces it as one item, not as two
  // more words. The slot goes in from bit 12 up.
  u->mr[words] = a.item0;
  u->mr[words + 1] = (Ds_slot << 12) | 0x5;
  return q7_msgtag(Rm, words, 1, 0);
}

class Rm_server_test : public Fake_kernel_test
{
protected:
  // The first word is the opcode, and the tag's word count is the length of the list. Registers
  // behind it keep what the last message left there.
  q7_msgtag_t request(std::initializer_list<q7_umword_t> words)
  {
    std::copy(words.begin(), words.end(), u->mr);
    return m.rm_dispatch(q7_msgtag(Rm, unsigned(words.size()), 0, 0), u);
  }
  long attach(Attach const &a, q7_umword_t *start = nullptr)
  {
    q7_msgtag_t const r = m.rm_dispatch(attach_request(u, a), u);
    // A refusal may come without words, and then the caller's start is not overwritten.
    if (start && q7_msgtag_words(r))
      *start = u->mr[0];
    return q7_msgtag_label(r);
  }

  Loader_map m;
};

TEST_F(Rm_server_test, attach_places_the_dataspace_the_item_names)
{
  q7_umword_t start = 0;
  Attach a;
  // One byte at 0x10123 becomes the whole page around it: the start goes down to 0x10000 and the
  // end up to 0x10fff.
  a.size = 1;
  a.start = 0x10123;
  ASSERT_EQ(attach(a, &start), 0);
  EXPECT_EQ(start, 0x10000u);
  auto *r = m.find_region(0x10000, 0x10000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->range.end, 0x10fffu);
  EXPECT_EQ(r->handler.memory(), Q7::Cap(Ds_slot << 12));
  EXPECT_EQ(r->handler.client_cap(), 0x7000u);
  // The stored length includes the terminating zero, hence ten bytes for nine characters.
  EXPECT_EQ(std::string(r->name, r->name_len), std::string("rom/hello", 10));
  EXPECT_EQ(r->name_offset, 0x1234u);

  a.start = 0x10000;
  a.flags = 0x6 | Search;
  a.align = 21;
  ASSERT_EQ(attach(a, &start), 0);
  EXPECT_EQ(start, 0x200000u);
}

struct Bad_attach
{
  char const *what;
  std::function<void(Attach &)> change;
  long result;
};

class Bad_attach_test : public Rm_server_test, public ::testing::WithParamInterface<Bad_attach>
{};

// change turns the valid default request into one with a single defect, and after the refusal no
// region may be left behind.
TEST_P(Bad_attach_test, is_refused_and_the_map_stays_empty)
{
  Attach a;
  GetParam().change(a);
  EXPECT_EQ(attach(a), GetParam().result) << GetParam().what;
  EXPECT_TRUE(m.regions().empty()) << GetParam().what;
}

// Size 0xfffff001 rounded up to pages is 0x100000000, which is 0 in 32 bits, so it gets -22 just
// like size 0. A missing or wrong item gives -2, and a request that finds no place gives -99.
INSTANTIATE_TEST_SUITE_P(Rows, Bad_attach_test, ::testing::Values(
  Bad_attach{ "size 0", [](Attach &a) { a.size = 0; }, -22 },
  Bad_attach{ "size rounding past 4 GiB", [](Attach &a) { a.size = 0xfffff001; }, -22 },
  Bad_attach{ "no item", [](Attach &a) { a.item = false; }, -2 },
  Bad_attach{ "an item not in local form", [](Attach &a) { a.item0 = 0x3c; }, -2 },
  Bad_attach{ "reserved: no dataspace to place", [](Attach &a) { a.flags = Reserved; }, -99 },
  Bad_attach{ "wrapping", [](Attach &a) { a.start = 0x90000000; a.size = 0x80000000; }, -99 },
  Bad_attach{ "alignment 32", [](Attach &a) { a.flags |= Search; a.align = 32; }, -99 },
  Bad_attach{ "alignment 255", [](Attach &a) { a.flags |= Search; a.align = 255; }, -99 }));

TEST_F(Rm_server_test, lying_lengths_are_refused_before_anything_is_read)
{
  struct Row
  {
    char const *what;
    std::function<q7_msgtag_t(q7_utcb *)> build;
    long result;
  };
  // 60 words and two items of two words each make 64, one more than the 63 allowed. A name length
  // of ~0 added to 36 wraps to 35, so a plain sum would seem to fit. With 14 words the request has
  // 56 bytes, and a length of 56 - 35 = 21 ends at byte 57, one too far. Without its last word, 13
  // words hold only half of the name offset.
  Row const rows[] = {
    { "no words", [](q7_utcb *) { return q7_msgtag(Rm, 0, 0, 0); }, -1001 },
    { "words and items past 63", [](q7_utcb *u) { u->mr[0] = 5; return q7_msgtag(Rm, 60, 2, 0); },
      -1001 },
    { "unknown opcode", [](q7_utcb *u) { u->mr[0] = 8; return q7_msgtag(Rm, 2, 0, 0); }, -38 },
    { "short detach", [](q7_utcb *u) { u->mr[0] = 1; return q7_msgtag(Rm, 3, 0, 0); }, -1001 },
    { "short find", [](q7_utcb *u) { u->mr[0] = 2; return q7_msgtag(Rm, 2, 0, 0); }, -1001 },
    { "short reserve", [](q7_utcb *u) { u->mr[0] = 3; return q7_msgtag(Rm, 4, 0, 0); }, -1001 },
    { "short listing", [](q7_utcb *u) { u->mr[0] = 5; return q7_msgtag(Rm, 1, 0, 0); }, -1001 },
    { "short attach", [](q7_utcb *u) { u->mr[0] = 0; return q7_msgtag(Rm, 8, 0, 0); }, -1001 },
    { "name length 0", [](q7_utcb *u) {
        q7_msgtag_t t = attach_request(u, Attach());
        u->mr[8] = 0;
        return t; }, -1001 },
    { "name length ~0", [](q7_utcb *u) {
        q7_msgtag_t t = attach_request(u, Attach());
        u->mr[8] = 0xffffffff;
        return t; }, -1001 },
    { "name past the request", [](q7_utcb *u) {
        q7_msgtag_t t = attach_request(u, Attach());
        u->mr[8] = q7_msgtag_words(t) * 4 - 35;
        return t; }, -1001 },
    { "no room for the name offset", [](q7_utcb *u) {
        Attach a;
        a.item = false;
        q7_msgtag_t t = attach_request(u, a);
        return q7_msgtag(Rm, q7_msgtag_words(t) - 1, 0, 0); }, -1001 },
  };
  for (Row const &r : rows)
    {
      // Registers are zeroed for each row, so a row cannot pass or fail on what the one before it
      // left behind.
      memset(u->mr, 0, sizeof(u->mr));
      q7_msgtag_t const tag = r.build(u);
      EXPECT_EQ(q7_msgtag_label(m.rm_dispatch(tag, u)), r.result) << r.what;
    }
  EXPECT_TRUE(m.regions().empty());
}

TEST_F(Rm_server_test, a_name_is_cut_to_forty_bytes_and_ends_in_a_forced_zero)
{
  Attach a;
  a.name = std::string(40, 'n');
  ASSERT_EQ(attach(a), 0);
  q7_msgtag_t r = request({ 7, 0x10000 });
  ASSERT_EQ(q7_msgtag_label(r), 0);
  // The reply's length is the stored length plus one for a closing zero: 40 + 1 = 41. The name
  // starts at byte 4 and ends at 45, which rounds up to 48, so the offset is in words 12 and 13
  // and the reply has 14 words.
  EXPECT_EQ(u->mr[0], 41u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(u->mr) + 4), std::string(40, 'n'));
  EXPECT_EQ(u->mr[12], 0x1234u);       // byte 48
  EXPECT_EQ(q7_msgtag_words(r), 14u);

  // The last byte of what the client sent is zero whatever it was.
  a.start = 0x20000;
  a.name = "abc";
  q7_msgtag_t t = attach_request(u, a);
  // Overwrites the terminating zero. The server must put it back, so four bytes are stored and the
  // reply counts five, both trailing ones zero.
  reinterpret_cast<char *>(u->mr)[36 + 3] = 'X';
  ASSERT_EQ(q7_msgtag_label(m.rm_dispatch(t, u)), 0);
  r = request({ 7, 0x20000 });
  EXPECT_EQ(u->mr[0], 5u);
  EXPECT_EQ(memcmp(reinterpret_cast<char *>(u->mr) + 4, "abc\0\0", 5), 0);
  EXPECT_EQ(q7_msgtag_label(request({ 7, 0x30000 })), -2);
}

TEST_F(Rm_server_test, detach_reports_the_part_and_clears_free_on_detach_pages)
{
  std::vector<std::vector<q7_umword_t>> clears;
  // Stands in for the dataspace and records the clear requests it gets. Offset and size each take
  // two words, low half first; word 1 is not compared.
  k.objects[Ds_slot] = [&](Fake::Call const &c, q7_utcb *) {
    clears.push_back({ c.mr(0), c.mr(2), c.mr(3), c.mr(4), c.mr(5) });
    return Fake::Reply{ q7_msgtag(0, 0, 0, 0) };
  };
  Attach a;
  a.size = 0x3000;
  a.flags = 0x206;
  a.offset = 0x100000;
  ASSERT_EQ(attach(a), 0);
  q7_msgtag_t r = request({ 1, 0x11000, 0x1000, 0 });
  EXPECT_EQ(q7_msgtag_label(r), 2);
  EXPECT_EQ(u->mr[0], 0x11000u);
  EXPECT_EQ(u->mr[1], 0x1000u);
  EXPECT_EQ(u->mr[2], 0x7000u);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0], (std::vector<q7_umword_t>{ 1, 0x101000, 0, 0x1000, 0 }));
  // After the split the page at 0x10000 is a region of its own, so removing it gives 0 rather than
  // 1. Flag 4 keeps its pages, so the count of clears stays at one.
  r = request({ 1, 0x10000, 0x1000, 4 });
  EXPECT_EQ(q7_msgtag_label(r), 0);
  EXPECT_EQ(u->mr[2], 0x7000u);
  EXPECT_EQ(clears.size(), 1u);
  EXPECT_EQ(q7_msgtag_label(request({ 1, 0x10000, 0x1000, 0 })), -2);
}

TEST_F(Rm_server_test, find_answers_a_region_or_else_the_area_with_its_flag)
{
  Attach a;
  a.offset = 0x123456789000ull;
  ASSERT_EQ(attach(a), 0);
  ASSERT_EQ(q7_msgtag_label(request({ 3, 0x400000, 0x10000, 0x5, 12 })), 0);
  u->mr[3] = 0xabcd;
  // One byte inside the region is enough, and the reply describes the whole region. The 64-bit
  // offset comes in two words: 0x123456789000 is 0x56789000 and 0x1234.
  q7_msgtag_t r = request({ 2, 0x10800, 1 });
  ASSERT_EQ(q7_msgtag_label(r), 0);
  ASSERT_EQ(q7_msgtag_words(r), 7u);
  EXPECT_EQ(u->mr[0], 0x10000u);
  EXPECT_EQ(u->mr[1], 0x1000u);
  EXPECT_EQ(u->mr[2], 0x6u);
  EXPECT_EQ(u->mr[4], 0x56789000u);
  EXPECT_EQ(u->mr[5], 0x1234u);
  EXPECT_EQ(u->mr[6], Ds_slot << 12);
  r = request({ 2, 0x400100, 0x10 });
  EXPECT_EQ(u->mr[0], 0x400000u);
  EXPECT_EQ(u->mr[1], 0x10000u);
  // The area's own flags 0x5 with 0x40000 added, which tells the client that this is an area and
  // not a region. It has no memory behind it, hence Q7_CAP_NONE.
  EXPECT_EQ(u->mr[2], 0x40005u);
  EXPECT_EQ(u->mr[6], Q7_CAP_NONE);
  EXPECT_EQ(q7_msgtag_label(request({ 2, 0x500000, 0x10 })), -2);
}

TEST_F(Rm_server_test, areas_listings_and_the_dump_label)
{
  for (unsigned i = 0; i < 40; ++i)
    ASSERT_EQ(q7_msgtag_label(request({ 3, 0x100000 + i * 0x10000, 0x8000, 0, 12 })), 0);
  q7_msgtag_t r = request({ 6, 0 });
  ASSERT_EQ(q7_msgtag_label(r), 31);
  EXPECT_EQ(q7_msgtag_words(r), 62u);
  EXPECT_EQ(u->mr[61], 0x100000u + 30 * 0x10000 + 0x7fff);
  // Each range takes two words, so word 61 is the end of the 31st. It is read into the list before
  // request overwrites the registers.
  r = request({ 6, u->mr[61] + 1 });
  ASSERT_EQ(q7_msgtag_label(r), 9);
  EXPECT_EQ(u->mr[0], 0x100000u + 31 * 0x10000);
  EXPECT_EQ(q7_msgtag_label(request({ 5, 0 })), 0);
  EXPECT_EQ(q7_msgtag_label(request({ 3, 0x104000, 0x8000, 0, 12 })), -99);
  // The gaps between the areas are 0x8000 bytes long, but each starts at an odd multiple of
  // 0x8000. With 64 KiB alignment the first place is therefore behind the fortieth area, at
  // 0x380000.
  r = request({ 3, 0x104000, 0x8000, Search, 16 });
  ASSERT_EQ(q7_msgtag_label(r), 0);
  EXPECT_EQ(u->mr[0], 0x100000u + 40 * 0x10000);
  EXPECT_EQ(q7_msgtag_label(request({ 4, 0x107fff })), 0);
  EXPECT_EQ(q7_msgtag_label(request({ 4, 0x107fff })), -2);

  testing::internal::CaptureStdout();
  EXPECT_EQ(q7_msgtag_label(m.rm_debug_dump(q7_msgtag(-32768, 1, 0, 0))), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Region mapping: limits [1000-bfffffff]"),
            std::string::npos);
  EXPECT_EQ(q7_msgtag_label(m.rm_debug_dump(q7_msgtag(-32768, 0, 0, 0))), -1001);
}

}
