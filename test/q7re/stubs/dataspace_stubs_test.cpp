/*
 * Checks the messages that the dataspace and memory allocator calls build, and how replies become
 * results. A test puts a fake object behind a slot, makes the call, then reads the recorded call
 * back through to(), so message registers are seen as they were sent and not as the reply left
 * them. Mapping needs a server that answers each request differently, so it uses answer_orders();
 * the rest get by with fixed scripts.
 */
#include "scripted_server.h"

#include "q7/re/dataspace.h"
#include "q7/re/mem_alloc.h"

using Q7::Cap;
using Vorq::Dataspace;

namespace {

enum : unsigned { Ds_slot = 0x41, Alloc_slot = 0x43 };

class Ds_test : public Stub_test
{
protected:
  // The dataspace maps with the order it is told, at most max_order; the
  // delivered item's first word has it in bits 6-11.
  void answer_orders(unsigned max_order)
  {
    // Installing the object replaces whatever answered in the slot. The limit is captured by value
    // because the object runs after this function has returned.
    k.objects[Ds_slot] = [max_order](Fake::Call const &c, q7_utcb *u) {
      unsigned order = (c.utcb.br[2] >> 6) & 0x3f;
      if (order > max_order)
        order = max_order;
      // The item starts at register 0 because the tag announces no untyped words. With a limit of
      // 20, a request for order 21 comes back as order 20, and the caller has to go on from there.
      u->mr[0] = (c.utcb.br[2] & 0xfffff000) | (order << 6) | 0x18;
      return Fake::Reply{ q7_msgtag(0, 0, 1, 0) };
    };
  }

  Dataspace ds{ Cap(Ds_slot << 12) };
};

}

TEST_F(Ds_test, map_request_and_window)
{
  answer_orders(30);
  unsigned order = 16;
  EXPECT_EQ(0, ds.map(0x123456789ull, &order, 2, 0x12345678, Cap(0x1000)));
  EXPECT_EQ(16u, order);
  Fake::Call c = to(Ds_slot)[0];
  EXPECT_EQ(0x40000007u, c.tag);
  EXPECT_EQ(0u, c.mr(0));
  // The 64-bit offset takes two words, low half first: 0x123456789 becomes 0x23456789 and 0x1.
  EXPECT_EQ(0x23456789u, c.mr(2));
  EXPECT_EQ(0x1u, c.mr(3));
  EXPECT_EQ(0x5678u, c.mr(4)) << "hot spot inside the window";
  EXPECT_EQ(0u, c.mr(5));
  EXPECT_EQ(2u, c.mr(6));
  EXPECT_EQ(0u, c.utcb.br[0]);
  EXPECT_EQ(9u, c.utcb.br[1]);
  // Order 16 rounds the address down to 64 KiB, so 0x12345678 splits into window base 0x12340000
  // and hot spot 0x5678.
  EXPECT_EQ(0x12340000u | (16 << 6) | 0x10, c.utcb.br[2]);
  EXPECT_EQ(0x1000u, c.utcb.br[3]);
  EXPECT_EQ(0u, c.utcb.br[4]);

  ds.map(0, &order, 0, 0x5000, Cap());
  c = to(Ds_slot)[1];
  EXPECT_EQ(8u, c.utcb.br[1]);
  EXPECT_EQ(0u, c.utcb.br[3]);
}

TEST_F(Ds_test, map_needs_an_item)
{
  // One untyped word but no item: success in the label alone is not enough, since nothing was
  // mapped.
  serve(Ds_slot, { { 0, { 1 } } });
  unsigned order = 12;
  EXPECT_EQ(-1001, ds.map(0, &order, 0, 0x5000, Cap()));
  serve(Ds_slot, { { -13, {} } });
  EXPECT_EQ(-13, ds.map(0, &order, 0, 0x5000, Cap()));
  EXPECT_EQ(12u, order);
}

TEST_F(Ds_test, map_region_in_the_largest_blocks)
{
  struct Case
  {
    unsigned max_order;
    uint64_t start, end;
    std::vector<q7_umword_t> windows;  // base | order as asked
  } const cases[] = {
    { 30, 0x200000, 0x400000, { 0x200000 | 21 << 6 } },
    { 20, 0x200000, 0x400000, { 0x200000 | 21 << 6, 0x300000 | 20 << 6 } },
    { 30, 0x1800, 0x4001, { 0x1000 | 12 << 6, 0x2000 | 13 << 6, 0x4000 | 12 << 6 } },
    { 30, 0x5000, 0x5000, {} },
  };
  // With limit 20, the first window asks for order 21 but gets 1 MiB, so the next starts at
  // 0x300000. The range 0x1800 to 0x4001 widens to 0x1000 to 0x5000, and each block is as large as
  // its alignment and the remaining length allow: orders 12, 13 and 12.
  for (Case const &c : cases)
    {
      // The reset drops objects as well as recorded calls, so the server must be installed again
      // after it.
      k.reset();
      answer_orders(c.max_order);
      EXPECT_EQ(0, ds.map_region(0, 0, c.start, c.end, Cap()));
      std::vector<q7_umword_t> got;
      for (Fake::Call const &m : to(Ds_slot))
        got.push_back(m.utcb.br[2] & ~0x3fu);
      EXPECT_EQ(c.windows, got) << std::hex << c.start;
    }
}

TEST_F(Ds_test, map_region_stops_at_the_first_error)
{
  // The script repeats its last reply for ever, so a loop that carried on would show up as further
  // calls.
  serve(Ds_slot, { { -12, {} } });
  EXPECT_EQ(-12, ds.map_region(0, 0, 0, 0x10000, Cap()));
  EXPECT_EQ(1u, to(Ds_slot).size());
}

TEST_F(Ds_test, size_or_zero)
{
  serve(Ds_slot, { { 0, { 0x1000, 0x2, 0, 0 } } });
  EXPECT_EQ(0x200001000ull, ds.size());
  EXPECT_EQ(q7_msgtag(0x4000, 1, 0, 0), to(Ds_slot)[0].tag);
  EXPECT_EQ(2u, to(Ds_slot)[0].mr(0));
  // Three words are too few for a size even though both of its halves arrived; the answer is zero,
  // as for an error label or an empty slot.
  serve(Ds_slot, { { 0, { 0x1000, 0x2, 0 } } });
  EXPECT_EQ(0u, ds.size());
  serve(Ds_slot, { { -22, { 0x1000, 0x2, 0, 0 } } });
  EXPECT_EQ(0u, ds.size());
  EXPECT_EQ(0u, Dataspace(Cap(0x99000)).size());
}

TEST_F(Ds_test, copy_in_and_allocate)
{
  serve(Ds_slot, { { 0, {} } });
  // An invalid source capability is refused before any call is made.
  EXPECT_EQ(-1003, ds.copy_in(0, Cap(), 0, 0x1000));
  EXPECT_TRUE(to(Ds_slot).empty());
  EXPECT_EQ(0, ds.copy_in(0x1000, Cap(0x42005), 0x2000, 0x3000));
  Fake::Call c = to(Ds_slot)[0];
  EXPECT_EQ(0x40000048u, c.tag);
  EXPECT_EQ(3u, c.mr(0));
  EXPECT_EQ(0x1000u, c.mr(2));
  EXPECT_EQ(0x2000u, c.mr(4));
  EXPECT_EQ(0x3000u, c.mr(6));
  // The eight untyped words end at register 7, so the item takes registers 8 and 9. The low digit
  // 5 of the source capability is carried into the item.
  EXPECT_EQ(8u, c.mr(8));
  EXPECT_EQ(0x42035u, c.mr(9));

  EXPECT_EQ(0, ds.allocate(0x4000, 0x8000));
  c = to(Ds_slot)[1];
  EXPECT_EQ(0x40000006u, c.tag);
  EXPECT_EQ(4u, c.mr(0));
  EXPECT_EQ(0x4000u, c.mr(2));
  EXPECT_EQ(0x8000u, c.mr(4));
}

TEST_F(Ds_test, memory_allocator_creates_a_dataspace)
{
  serve(Alloc_slot, { { 0, {} } });
  Vorq::Mem_alloc a(Cap(Alloc_slot << 12));
  EXPECT_EQ(0, a.alloc(0x8000, Cap(0x50000), 0x3, 12));
  Fake::Call c = to(Alloc_slot)[0];
  EXPECT_EQ(0xfff10007u, c.tag);
  std::vector<q7_umword_t> words(c.utcb.mr, c.utcb.mr + 7);
  EXPECT_EQ(std::vector<q7_umword_t>({ 0x4000, 0x40081, 0x8000, 0x40001, 3, 0x40001, 12 }), words);
  EXPECT_EQ(0x5000au, c.utcb.br[1]);

  serve(Alloc_slot, { { -12, {} } });
  EXPECT_EQ(-12, a.alloc(0x8000, Cap(0x50000), 0, 0));
  // A failed IPC is reported as -2000 minus the error word, which keeps it apart from the server's
  // own codes such as -12.
  serve(Alloc_slot, { { 0, {}, 0, 0x4 } });
  EXPECT_EQ(-2004, a.alloc(0x8000, Cap(0x50000), 0, 0));
}
