// The request decoding table: every opcode and label with its checks and
// reply words, the owners the gate labels give, gate creation through the
// kernel factory, and what a client may not have.

#include "varda0_fixture.h"

#include "request_server.h"

namespace {

using namespace Varda0;
using namespace Varda0_test;

// A label's owner is its value shifted right by four, so 0x40 is owner 4, 0xc0 owner 12 and 0xd0
// owner 13. The low four bits are left for rights such as Create_right and do not change the
// owner.
enum : q7_umword_t
{
  Root_task = 0x40,        // the root task's pager gate
  Client = 0xc0,           // the first gate's client, owner 12
  Other_client = 0xd0,
  Create_right = 0x2,
  Kip = 0x87ff0000,
};

// The order sits from bit 6 up, below the page address: order 12 at 0x80000000 gives 0x80000300.
// Orders up to 63 fit without touching the address bits.
q7_umword_t fpage(q7_umword_t addr, unsigned order) { return addr | order << 6; }

class Requests : public Memory_test
{
protected:
  // Three regions, and so three slab nodes: 8 MB of free RAM, 16 kB owned by the root task with
  // read and execute rights, and free I/O memory. The debug dump test counts on these three.
  void SetUp() override
  {
    Memory_test::SetUp();
    ASSERT_TRUE(ram.add_region(mr(0x80000000, 0x807fffff, 0, 7)));
    ASSERT_TRUE(ram.add_region(mr(0x80800000, 0x80803fff, 4, 5)));
    ASSERT_TRUE(io.add_region(mr(0x02000000, 0x02ffffff, 0, 6)));
  }

  // The tag's word count comes from the list, so words left in the registers by an earlier request
  // do not belong to this one. The reply lands in the same registers and overwrites the request.
  q7_msgtag_t ask(long proto, q7_umword_t label, std::vector<q7_umword_t> const &words)
  {
    for (unsigned i = 0; i < words.size(); ++i)
      u->mr[i] = words[i];
    return server.dispatch(q7_msgtag(int(proto), unsigned(words.size()), 0, 0), label, u);
  }

  // A map reply: one item, and its two words.
  void expect_map(q7_msgtag_t tag, q7_umword_t w0, q7_umword_t w1, char const *what = "")
  {
    // Bit 6 of the tag counts one item, with no plain words and label 0. The second word is the
    // address, the order from bit 6, 0x10 for memory and the rights: 0x80000317 is one page (12 <<
    // 6 = 0x300) with rights 7.
    EXPECT_EQ(tag, 0x40u) << what;
    EXPECT_EQ(u->mr[0], w0) << what;
    EXPECT_EQ(u->mr[1], w1) << what;
  }

  Request_server server{ ram, io, slab, pool, Kip };
};

// A refusal is a bare label with no words or items, and it must leave the RAM map as it was and
// call no kernel object. Some rows need arithmetic: order 21 wants a multiple of 0x200000, which
// 0x80100000 is not, and order 24 at 0x80000000 runs to 0x80ffffff, across free RAM, the module
// and the end of RAM. Label 0x23 gives owner 2, and label 0x3 gives owner 0, which may not own
// memory.
TEST_F(Requests, refused_requests_answer_their_codes)
{
  struct Case
  {
    char const *what;
    long proto;
    q7_umword_t label;
    std::vector<q7_umword_t> words;
    int code;
  } const cases[] = {
    { "opcode word without all upper bits", -6, Root_task, { 0xfffffe60, fpage(0x80000000, 12) }, -38 },
    { "unknown opcode", -6, Root_task, { 0xffffffb0, 0 }, -38 },
    { "no words", -6, Root_task, {}, -1001 },
    { "no flexpage", -6, Root_task, { 0xffffff60 }, -1001 },
    { "order below a page", -6, Root_task, { 0xffffff60, fpage(0x80000000, 11) }, -22 },
    { "misaligned block", -6, Root_task, { 0xffffff60, fpage(0x80100000, 21) }, -22 },
    { "order 32 would not fit", -6, Root_task, { 0xffffff60, fpage(0, 32) }, -22 },
    { "order 63", -6, Root_task, { 0xffffff70, fpage(0, 63) }, -22 },
    { "any block below a page", -6, Root_task, { 0xffffff90, fpage(0, 11) }, -22 },
    { "any block of order 40", -6, Root_task, { 0xffffff90, fpage(0, 40) }, -22 },
    { "the root task's module for another client", -6, Client,
      { 0xffffff60, fpage(0x80800000, 12) }, -12 },
    { "free and own memory in one block", -6, Root_task, { 0xffffff60, fpage(0x80000000, 24) }, -12 },
    { "outside RAM", -6, Root_task, { 0xffffff60, fpage(0x90000000, 12) }, -12 },
    { "RAM as I/O memory", -6, Client, { 0xffffff70, fpage(0x80000000, 12) }, -12 },
    { "free memory without an owner", -6, 0x0, { 0xffffff60, fpage(0x80000000, 12) }, -1 },
    { "the root pager's mark as owner", -6, 0x23, { 0xffffff90, fpage(0, 12) }, -1 },
    { "any block larger than RAM", -6, Client, { 0xffffff90, fpage(0, 30) }, -12 },
    { "write fault on a read-execute module", -2, Root_task, { 0x80801002, 0x80001000 }, -12 },
    { "fault outside RAM", -2, Client, { 0x90000000, 0 }, -12 },
    { "fault without words", -2, Root_task, {}, -1001 },
    { "fault with no owner", -2, 0x3, { 0x80000000, 0 }, -1 },
    { "gate without the right to create", -15, Root_task, { q7_umword_t(-6) }, -1 },
    { "factory kind other than a root-pager gate", -15, Root_task | Create_right, { 0 }, -19 },
    { "factory without words", -15, Root_task | Create_right, {}, -1001 },
    { "I/O-port fault", -8, Root_task, { 0 }, -22 },
    { "a crafted exception message", -5, Client, { 0, 0 }, -39 },
    { "unknown protocol", 0x4000, Client, { 0 }, -39 },
    { "meta without words", -21, Client, {}, -1001 },
  };
  // Comparing with this copy after each case pins a wrongly granted page on the row that caused
  // it.
  std::vector<Region> const before = regions(ram);
  for (Case const &c : cases)
    {
      q7_msgtag_t const tag = ask(c.proto, c.label, c.words);
      EXPECT_EQ(tag, q7_msgtag(c.code, 0, 0, 0)) << c.what;
      EXPECT_EQ(regions(ram), before) << c.what;
    }
  EXPECT_TRUE(k.calls().empty());
}

// A grant out of free RAM changes the region's owner, so repeating a request succeeds for the same
// owner and fails for another one. Label 0x41 still counts as owner 4.
TEST_F(Requests, memory_requests_map_what_the_owner_may_have)
{
  // Bits 0-3 of the opcode word do not count.
  expect_map(ask(-6, Root_task, { 0xffffff6f, fpage(0x80000000, 12) }), 0x80000038, 0x80000317);
  // The same range again for the same owner, and the owner's module with
  // the module's rights.
  expect_map(ask(-6, Root_task | 1, { 0xffffff60, fpage(0x80000000, 12) }), 0x80000038, 0x80000317);
  // Order 13 gives 0x340, and with 0x10 and the module's rights 5 the word ends in 0x355.
  expect_map(ask(-6, Root_task, { 0xffffff60, fpage(0x80800000, 13) }), 0x80800038, 0x80800355);
  // Another owner cannot have it.
  EXPECT_EQ(ask(-6, Client, { 0xffffff60, fpage(0x80000000, 12) }), q7_msgtag(-12, 0, 0, 0));
  // Two blocks of order 12 for one owner: the lowest free pages in order.
  expect_map(ask(-6, Client, { 0xffffff90, fpage(0, 12) }), 0x80001038, 0x80001317);
  // This page adjoins the one granted just before to the same owner, so the map ends up with a
  // single region for both.
  expect_map(ask(-6, Client, { 0xffffff90, fpage(0, 12) }), 0x80002038, 0x80002317);
  // A 1 MB block must start on a 1 MB bound. The first megabyte is partly taken, so the block
  // starts at 0x80100000 and the gap from 0x80003000 to 0x800fffff stays free.
  expect_map(ask(-6, Other_client, { 0xffffff90, fpage(0, 20) }), 0x80100038, 0x80100517);
  EXPECT_EQ(regions(ram), (std::vector<Region>{ { 0x80000000, 0x80000fff, 4, 7 },
                                                { 0x80001000, 0x80002fff, 12, 7 },
                                                { 0x80003000, 0x800fffff, 0, 7 },
                                                { 0x80100000, 0x801fffff, 13, 7 },
                                                { 0x80200000, 0x807fffff, 0, 7 },
                                                { 0x80800000, 0x80803fff, 4, 5 } }));
}

// Two clients map the same I/O range and the region keeps owner 0, so unlike RAM it is not handed
// to the first one asking. Cached and uncached replies differ in bit 5 of the first word, 0x38
// against 0x18. The second ends in 0x396: order 14 (0x380), 0x10 and rights 6.
TEST_F(Requests, io_memory_and_the_kip_are_mapped_without_a_change)
{
  expect_map(ask(-6, Client, { 0xffffff70, fpage(0x02020000, 14) }), 0x02020018, 0x02020396, "uncached");
  expect_map(ask(-6, Other_client, { 0xffffff80, fpage(0x02020000, 14) }), 0x02020038, 0x02020396,
             "cached");
  expect_map(ask(-6, Client, { 0xffffffa0 }), Kip | 0x38, Kip | 0x315, "kip");
  EXPECT_EQ(regions(io), (std::vector<Region>{ { 0x02000000, 0x02ffffff, 0, 6 } }));
}

// The low bits of the first word tell the access: bit 1 a write, bit 2 an instruction fetch. The
// address is cut down to its page, so 0x80400abe maps 0x80400000.
TEST_F(Requests, page_faults_map_one_page_with_the_regions_rights)
{
  // A read fault on the module: its rights; a write into free RAM: all.
  expect_map(ask(-2, Root_task, { 0x80801004 & ~4u, 0x80001000 }), 0x80801038, 0x80801315);
  expect_map(ask(-2, Root_task, { 0x80801004, 0 }), 0x80801038, 0x80801315, "fetch");
  // This fault makes owner 12 the owner of the page, which is why the root task's read of it on
  // the next line is refused.
  expect_map(ask(-2, Client, { 0x80400abe, 0 }), 0x80400038, 0x80400317);
  EXPECT_EQ(ask(-2, Root_task, { 0x80400000, 0 }), q7_msgtag(-12, 0, 0, 0));
}

// The new gate's label is its slot number shifted left by four, so slot 0xc000 gets label 0xc0 and
// its client becomes owner 12. Consecutive slots thereby give each client an owner number of its
// own.
TEST_F(Requests, gates_come_from_the_kernel_factory_in_consecutive_slots)
{
  q7_msgtag_t factory_answer = q7_msgtag(0, 0, 1, 0);
  // The overwritten register makes the test fail if the server sends its map reply without writing
  // it after the kernel call.
  k.objects[2] = [&factory_answer](Fake::Call const &, q7_utcb *u) {
    u->mr[0] = 0x12345678;   // the kernel's reply words, not ours
    return Fake::Reply{ factory_answer };
  };
  q7_umword_t const create[] = { q7_umword_t(-6) };
  for (q7_umword_t slot : { 0xc000u, 0xd000u })
    {
      // Set again in each round, since the reply to the round before has replaced the request
      // word.
      u->mr[0] = create[0];
      q7_msgtag_t const tag = server.dispatch(q7_msgtag(-15, 1, 0, 0), Root_task | Create_right, u);
      expect_map(tag, 8, slot | 0x37);
      Fake::Call const c = k.calls_to(2).back();
      // Label -15, one item and three words. The words are a zero, the header 0x40001 and the
      // label it announces; registers 3 and 4 hold the item.
      EXPECT_EQ(c.tag, 0xfff10043u);
      EXPECT_EQ(c.mr(0), 0u);
      EXPECT_EQ(c.mr(1), 0x40001u);
      EXPECT_EQ(c.mr(2), (slot >> 12) << 4);
      EXPECT_EQ(c.mr(3), 8u);
      EXPECT_EQ(c.mr(4), 0x3037u);
      EXPECT_EQ(c.utcb.br[0], 0u);
      // During the call the receive window is the new slot; it has to be closed again before the
      // server waits for clients.
      EXPECT_EQ(c.utcb.br[1], slot | 0xa);
      // No later client message can map into the new slot.
      EXPECT_EQ(u->br[1], 0u);
    }
  // The gate's client is owner 13.
  expect_map(ask(-6, 0xd0, { 0xffffff90, fpage(0, 12) }), 0x80000038, 0x80000317);
  EXPECT_EQ(regions(ram).front(), (Region{ 0x80000000, 0x80000fff, 13, 7 }));

  // A failed creation hands out nothing; the slot stays the next one.
  factory_answer = q7_msgtag(-12, 0, 0, 0);
  // Slots advance on success alone: after 0xc000 and 0xd000 the failed attempt leaves 0xe000 free,
  // and the next gate gets it.
  u->mr[0] = create[0];
  EXPECT_EQ(server.dispatch(q7_msgtag(-15, 1, 0, 0), Root_task | Create_right, u),
            q7_msgtag(-12, 0, 0, 0));
  factory_answer = q7_msgtag(0, 0, 1, 0);
  u->mr[0] = create[0];
  expect_map(server.dispatch(q7_msgtag(-15, 1, 0, 0), Root_task | Create_right, u), 8, 0xe037);
}

// Protocol -15 is answered with 0 here although the dispatcher serves it; just -6 is announced.
// The info reply is 63 words long, two of them before the name, which leaves 61 * 4 = 244 bytes.
TEST_F(Requests, meta_protocol_names_protocol_minus_6)
{
  EXPECT_EQ(ask(-21, Client, { 0 }), q7_msgtag(1, 0, 0, 0));
  q7_msgtag_t const info = ask(-21, Client, { 1, 0 });
  EXPECT_EQ(info, q7_msgtag(0, 63, 0, 0));
  EXPECT_EQ(u->mr[0], q7_umword_t(-6));
  EXPECT_EQ(u->mr[1], 244u);
  EXPECT_EQ(ask(-21, Client, { 2, q7_umword_t(-6) }), q7_msgtag(1, 0, 0, 0));
  EXPECT_EQ(ask(-21, Client, { 2, q7_umword_t(-15) }), q7_msgtag(0, 0, 0, 0));
  EXPECT_EQ(ask(-21, Client, { 7 }), q7_msgtag(-38, 0, 0, 0));
}

// A node takes 24 bytes, so 169 of them use 4056 bytes of a page and the three regions from
// SetUp() use 72.
TEST_F(Requests, debug_dump_prints_usage_and_both_maps)
{
  EXPECT_EQ(ask(-6, Client, { 0xffffffc0 }), q7_msgtag(0, 0, 0, 0));
  EXPECT_EQ(out.text, "VARDA0: Memory usage: a total of 4096 bytes are in the memory pool\n"
                      "  allocated 3 of 169 objects\n"
                      "  these are 72 of 4056 bytes\n"
                      "VARDA0: Dump of all resource maps\n"
                      "RAM:------------------------\n"
                      "[0:RWX:80000000;807fffff]\n"
                      "[4:R-X:80800000;80803fff]\n"
                      "IOMEM:----------------------\n"
                      "[0:RW-:2000000;2ffffff]\n");
}

// Slots 0xc000 to 0xfff000 make 0x1000 - 0xc = 4084 gates. The request after the last one is
// refused before the kernel is asked, as the unchanged call count shows.
TEST_F(Requests, gate_slots_end_below_0x1000000)
{
  k.objects[2] = [](Fake::Call const &, q7_utcb *) { return Fake::Reply{ q7_msgtag(0, 0, 1, 0) }; };
  q7_umword_t last = 0;
  for (q7_umword_t slot = 0xc000; slot < 0x1000000; slot += 0x1000)
    {
      u->mr[0] = q7_umword_t(-6);
      ASSERT_EQ(server.dispatch(q7_msgtag(-15, 1, 0, 0), Root_task | Create_right, u), 0x40u);
      last = u->mr[1];
    }
  EXPECT_EQ(last, 0xfff037u);
  u->mr[0] = q7_umword_t(-6);
  EXPECT_EQ(server.dispatch(q7_msgtag(-15, 1, 0, 0), Root_task | Create_right, u), q7_msgtag(-12, 0, 0, 0));
  EXPECT_EQ(k.calls_to(2).size(), (0x1000000u - 0xc000u) / 0x1000u);
}

}
