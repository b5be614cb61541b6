/*
 * Checks the region map calls: message layout, size limits, and what is stored from short or
 * failed replies. Most tests script the region map alone and compare registers and results.
 * Attaching with immediate mapping also involves a dataspace, and detaching a task that gets the
 * unmap calls, so those tests install a second fake object and inspect its calls too.
 */
#include "scripted_server.h"

#include "q7/re/rm.h"

#include <cstring>
#include <string>

using Q7::Cap;
using Vorq::Rm;

namespace {

enum : unsigned { Rm_slot = 0x40, Task_slot = 0x1, Ds_slot = 0x41 };

class Rm_test : public Stub_test
{
protected:
  Rm rm{ Cap(Rm_slot << 12) };

  // Takes an explicit count because the bytes compared may include the terminating zero.
  std::string bytes(Fake::Call const &c, unsigned from, unsigned n)
  {
    return std::string(reinterpret_cast<char const *>(c.utcb.mr) + from, n);
  }
};

}

TEST_F(Rm_test, attach_layout_with_name_and_dataspace)
{
  serve(Rm_slot, { { 0, { 0x30000 } } });
  // The start address goes both ways: 0x1000 is sent as the wish, and the server's 0x30000
  // replaces it.
  q7_umword_t start = 0x1000;
  EXPECT_EQ(0, rm.attach(&start, 0x2000, 0x20006, Cap(0x41000), 0x123456789ull, 12, 0x41000,
                         "data", 5, 0x1122334455ull));
  EXPECT_EQ(0x30000u, start);

  auto calls = to(Rm_slot);
  ASSERT_EQ(1u, calls.size());
  Fake::Call const &c = calls[0];
  // name from byte 36 (5 bytes), the offset at byte 48, the item behind it
  EXPECT_EQ(q7_msgtag(0x4005, 14, 1, 0), c.tag);
  EXPECT_EQ(0u, c.mr(0));
  EXPECT_EQ(0x1000u, c.mr(1));
  EXPECT_EQ(0x2000u, c.mr(2));
  EXPECT_EQ(0x20006u, c.mr(3));
  EXPECT_EQ(0x23456789u, c.mr(4));
  EXPECT_EQ(0x1u, c.mr(5));
  EXPECT_EQ(12u, c.mr(6));
  EXPECT_EQ(0x41000u, c.mr(7));
  EXPECT_EQ(5u, c.mr(8));
  EXPECT_EQ(std::string("data", 5), bytes(c, 36, 5));
  // The name ends at byte 41, and the 64-bit offset must start on a multiple of eight, so it moves
  // up to byte 48, which is word 12.
  EXPECT_EQ(0x22334455u, c.mr(12));
  EXPECT_EQ(0x11u, c.mr(13));
  EXPECT_EQ(8u, c.mr(14));
  EXPECT_EQ(0x41030u, c.mr(15));
}

TEST_F(Rm_test, attach_limits)
{
  serve(Rm_slot, { { 0, { 0 } } });
  q7_umword_t start = 0;
  std::string name(216, 'n');
  // The name starts at byte 36, its end is rounded up to eight, and the offset and an optional
  // item take eight bytes each; the total may not pass 252. A length of 0xffffffff added to 36
  // would wrap to 35 in 32 bits, so it has to be refused before the sum is trusted.
  struct Case
  {
    q7_umword_t len;
    Cap ds;
    long result;
  } const cases[] = {
    { 0xffffffff, Cap(), -1002 },
    { 217, Cap(), -1002 },
    { 204, Cap(), 0 },            // offset at byte 240, ends at 248
    { 205, Cap(), -1002 },        // offset at byte 248 would end at 256
    { 196, Cap(0x41000), 0 },     // item ends at byte 248
    { 204, Cap(0x41000), -1002 }, // item would pass byte 252
  };
  for (Case const &c : cases)
    EXPECT_EQ(c.result, rm.attach(&start, 0x1000, 4, c.ds, 0, 0, 0, name.c_str(), c.len, 0))
      << c.len;
  EXPECT_EQ(2u, to(Rm_slot).size()) << "refused messages make no call";
}

TEST_F(Rm_test, attach_named_sends_an_empty_name_as_one_zero)
{
  // A null name still travels as one byte, the zero, so the length word is 1.
  serve(Rm_slot, { { 0, { 0x50000 } } });
  q7_umword_t start = 0;
  EXPECT_EQ(0, rm.attach_named(&start, 0x1000, 0, Cap(0x41000), 0, 0, Cap(), nullptr, 0));
  Fake::Call c = to(Rm_slot)[0];
  EXPECT_EQ(1u, c.mr(8));
  EXPECT_EQ(0xfffff800u, c.mr(7)) << "no rights: no dataspace";
  EXPECT_EQ(0u, q7_msgtag_items(c.tag));

  // With rights in the flags the dataspace is sent twice: as a plain word cut to 0x41000, and as
  // an item that grants access.
  EXPECT_EQ(0, rm.attach_named(&start, 0x1000, 5, Cap(0x41003), 0, 0, Cap(), "x", 0));
  c = to(Rm_slot)[1];
  EXPECT_EQ(0x41000u, c.mr(7)) << "the dataspace word without the low bits";
  EXPECT_EQ(1u, q7_msgtag_items(c.tag));
}

TEST_F(Rm_test, attach_named_maps_at_once_when_asked)
{
  serve(Rm_slot, { { 0, { 0x200000 } } });
  serve(Ds_slot, { { 0, {}, 1 } });
  k.objects[Ds_slot] = [](Fake::Call const &, q7_utcb *u) {
    // Each answer covers one page of order 12, so mapping 0x2000 bytes takes two calls.
    u->mr[0] = (12 << 6) | 0x18;
    return Fake::Reply{ q7_msgtag(0, 0, 1, 0) };
  };
  q7_umword_t start = 0;
  EXPECT_EQ(0, rm.attach_named(&start, 0x2000, 0x80005, Cap(0x41000), 0, 0, Cap(), "m", 0));
  EXPECT_EQ(2u, to(Ds_slot).size());
  // The same slot has recorded two calls already; the count must stay there.
  EXPECT_EQ(0, rm.attach_named(&start, 0x2000, 0x180005, Cap(0x41000), 0, 0, Cap(), "m", 0));
  EXPECT_EQ(2u, to(Ds_slot).size()) << "bit 20 set: not at once";
}

TEST_F(Rm_test, reply_checks_in_order)
{
  q7_umword_t start = 7;
  // The cases show the order of the checks: the IPC error wins over the label, a negative label
  // over the length, and the start address is stored before the items are checked. That is why
  // only the last two change it.
  struct Case
  {
    Scripted_reply reply;
    long result;
    q7_umword_t start;
  } const cases[] = {
    { { 0, {}, 0, 0x3 }, -2003, 7 },             // IPC failure
    { { -12, { 0x9000 } }, -12, 7 },            // the server's error
    { { 0, {} }, -1001, 7 },                     // too short
    { { 0, { 0x9000 }, 32 }, -1001, 0x9000 },   // too many items, word stored
    { { 3, { 0x9000 } }, 3, 0x9000 },
  };
  for (Case const &c : cases)
    {
      serve(Rm_slot, { c.reply });
      // The call may have overwritten the value in the case before, so it is set again for each
      // one.
      start = 7;
      EXPECT_EQ(c.result, rm.attach(&start, 0x1000, 4, Cap(), 0, 0, 0, "", 1, 0));
      EXPECT_EQ(c.start, start);
    }
}

TEST_F(Rm_test, find_stores_what_arrived)
{
  // A complete reply has seven words: address, size, flags, padding, the offset in words 4 and 5,
  // and the dataspace in word 6. With three words the first three results are stored, and the
  // other two keep their old values.
  serve(Rm_slot, { { 0, { 0x10000, 0x3000, 5 } } });
  q7_umword_t addr = 1, size = 2, flags = 0;
  uint64_t offset = 99;
  Cap ds(0x77000);
  EXPECT_EQ(-1001, rm.find(&addr, &size, &offset, &flags, &ds));
  EXPECT_EQ(0x10000u, addr);
  EXPECT_EQ(0x3000u, size);
  EXPECT_EQ(5u, flags);
  EXPECT_EQ(99u, offset);
  EXPECT_EQ(Cap(0x77000), ds);
  Fake::Call c = to(Rm_slot)[0];
  EXPECT_EQ(q7_msgtag(0x4005, 3, 0, 0), c.tag);
  EXPECT_EQ(2u, c.mr(0));
  EXPECT_EQ(1u, c.mr(1));
  EXPECT_EQ(2u, c.mr(2));

  // Unlike the method, this form resets the dataspace on a short reply, so a caller can't mistake
  // an old capability for a found one.
  EXPECT_EQ(-1001, vorq_rm_find(Cap(Rm_slot << 12), &addr, &size, &offset, &flags, &ds));
  EXPECT_EQ(Cap(), ds) << "plain form: no dataspace without 7 words";

  serve(Rm_slot, { { 0, { 0x10000, 0x3000, 5, 0, 0x1000, 0, 0x41000 } } });
  EXPECT_EQ(0, vorq_rm_find(Cap(Rm_slot << 12), &addr, &size, &offset, &flags, &ds));
  EXPECT_EQ(0x1000u, offset);
  EXPECT_EQ(Cap(0x41000), ds);
}

TEST_F(Rm_test, detach_unmaps_in_aligned_blocks)
{
  serve(Rm_slot, { { 0, { 0x11000, 0x3000, 0x41000 } } });
  k.objects[Task_slot] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
  Cap ds;
  EXPECT_EQ(0, rm.detach(0x11000, 0x3000, &ds, Cap(0x1000), 1));
  EXPECT_EQ(Cap(0x41000), ds);
  Fake::Call c = to(Rm_slot)[0];
  EXPECT_EQ(q7_msgtag(0x4005, 4, 0, 0), c.tag);
  EXPECT_EQ(1u, c.mr(0));
  EXPECT_EQ(1u, c.mr(3));

  auto unmaps = to(Task_slot);
  ASSERT_EQ(2u, unmaps.size());
  EXPECT_EQ(0xfff50003u, unmaps[0].tag);
  EXPECT_EQ(0x80000000u, unmaps[0].mr(1));
  // 0x11000 is aligned to one page only, so it goes alone; 0x12000 is aligned to 0x2000, so the
  // remaining two pages go as one block.
  EXPECT_EQ(0x11000u | (12 << 6) | 0x17, unmaps[0].mr(2));
  EXPECT_EQ(0x12000u | (13 << 6) | 0x17, unmaps[1].mr(2));
}

TEST_F(Rm_test, detach_block_sequence)
{
  // The second case ends at 0x12001, which rounds up to 0x13000. From 0xf000 that gives one page,
  // then 0x2000 bytes at 0x10000, then a last page at 0x12000.
  struct Case
  {
    q7_umword_t start, size;
    std::vector<q7_umword_t> fpages;
  } const cases[] = {
    { 0x10000, 0x10000, { 0x10000 | (16 << 6) | 0x17 } },
    { 0x0f000, 0x3001, { 0x0f000 | (12 << 6) | 0x17, 0x10000 | (13 << 6) | 0x17,
                         0x12000 | (12 << 6) | 0x17 } },
    { 0x20000, 0, {} },
  };
  for (Case const &c : cases)
    {
      // This clears the task object too, so both servers are set up again for each case.
      k.reset();
      serve(Rm_slot, { { 0, { c.start, c.size, 0 } } });
      k.objects[Task_slot] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{}; };
      rm.detach(c.start, c.size, nullptr, Cap(0x1000), 0);
      std::vector<q7_umword_t> got;
      for (Fake::Call const &u : to(Task_slot))
        got.push_back(u.mr(2));
      EXPECT_EQ(c.fpages, got) << std::hex << c.start;
    }
}

TEST_F(Rm_test, detach_without_task_or_with_a_short_reply)
{
  // The dataspace word is missing, so the call fails and nothing is unmapped, although a task was
  // given.
  serve(Rm_slot, { { 0, { 0x11000, 0x3000 } } });
  EXPECT_EQ(-1001, rm.detach(0x11000, 0x3000, nullptr, Cap(0x1000), 0));
  serve(Rm_slot, { { 2, { 0x11000, 0x3000, 0 } } });
  // Without a valid task the unmapping is skipped and the label 2 is returned as it is.
  EXPECT_EQ(2, rm.detach(0x11000, 0x3000, nullptr, Cap(), 0));
  EXPECT_TRUE(to(Task_slot).empty());
}

TEST_F(Rm_test, reserve_and_free_area)
{
  serve(Rm_slot, { { 0, { 0x400000 } } });
  q7_umword_t start = 0;
  EXPECT_EQ(0, rm.reserve_area(&start, 0x100000, 0x20000, 20));
  EXPECT_EQ(0x400000u, start);
  Fake::Call c = to(Rm_slot)[0];
  EXPECT_EQ(q7_msgtag(0x4005, 5, 0, 0), c.tag);
  EXPECT_EQ(3u, c.mr(0));
  EXPECT_EQ(20u, c.mr(4));

  serve(Rm_slot, { { -2, {} } });
  EXPECT_EQ(-2, rm.free_area(0x400000));
  EXPECT_EQ(4u, to(Rm_slot)[1].mr(0));
}

TEST_F(Rm_test, region_and_area_lists)
{
  // The label is the number of ranges, each two words long, and the end address is inclusive.
  serve(Rm_slot, { { 2, { 0x1000, 0x1fff, 0x5000, 0x6fff } } });
  Rm::Range const *r = nullptr;
  EXPECT_EQ(2, rm.get_regions(0, &r));
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(0x5000u, r[1].start);
  EXPECT_EQ(0x6fffu, r[1].end);
  EXPECT_EQ(5u, to(Rm_slot)[0].mr(0));
  EXPECT_EQ(2, rm.get_areas(0x2000, &r));
  EXPECT_EQ(6u, to(Rm_slot)[1].mr(0));
  EXPECT_EQ(0x2000u, to(Rm_slot)[1].mr(1));

  // Three ranges need six words, but only four came; the count can't be believed.
  serve(Rm_slot, { { 3, { 0x1000, 0x1fff, 0x5000, 0x6fff } } });
  EXPECT_EQ(-1001, rm.get_regions(0, &r));
}

TEST_F(Rm_test, info_cut_to_the_buffer_keeps_the_offset_position)
{
  std::vector<q7_umword_t> w(14, 0);
  std::string name(40, 'r');
  // The length 41 counts the zero. The name fills bytes 4 to 44, and the offset behind it is
  // aligned to byte 48.
  w[0] = 41;
  memcpy(reinterpret_cast<char *>(w.data()) + 4, name.c_str(), 41);
  w[12] = 0x5000;  // byte 48
  w[13] = 0x1;
  serve(Rm_slot, { { 0, w } });
  char buf[8];
  q7_umword_t len = sizeof(buf);
  uint64_t offset = 0;
  EXPECT_EQ(0, rm.get_info(0x1000, buf, &len, &offset));
  // Seven characters and a terminator fit. The offset is still found at byte 48 because its place
  // follows from the full length, not the copied one.
  EXPECT_STREQ("rrrrrrr", buf);
  EXPECT_EQ(8u, len) << "capacity kept when the name is longer";
  EXPECT_EQ(0x100005000ull, offset);

  char big[64];
  len = sizeof(big);
  EXPECT_EQ(0, rm.get_info(0x1000, big, &len, &offset));
  EXPECT_EQ(name, big);
  EXPECT_EQ(41u, len);
  EXPECT_EQ(0, vorq_rm_get_info(Cap(Rm_slot << 12), 0x1000, big, 64, &offset));
}

TEST_F(Rm_test, info_reply_checks)
{
  char buf[64];
  uint64_t offset = 7;
  // In the first case the length plus the four bytes before the name would wrap to 3 and look
  // small. The third name ends at byte 7, so its offset would need bytes 8 to 15 of an eight-byte
  // reply. The last reply is complete, but a capacity of zero leaves no room even for the
  // terminator.
  struct Case
  {
    std::vector<q7_umword_t> words;
    q7_umword_t capacity;
  } const cases[] = {
    { { 0xffffffff, 0, 0 }, 64 },
    { { 20, 0, 0 }, 64 },             // name longer than the reply
    { { 3, 0x616161 }, 64 },          // no room for the offset
    { { 3, 0x616161, 0, 0 }, 0 },     // nothing to copy into
  };
  for (Case const &c : cases)
    {
      serve(Rm_slot, { { 0, c.words } });
      q7_umword_t len = c.capacity;
      EXPECT_EQ(-1001, rm.get_info(0, buf, &len, &offset));
    }
  // None of the refused replies may have touched the offset.
  EXPECT_EQ(7u, offset);
}
