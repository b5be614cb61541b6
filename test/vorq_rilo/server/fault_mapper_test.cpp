// The loader's mapping step over the fake kernel: what a dataspace and
// the root task's map are asked, and how their answers come back.

#include <gtest/gtest.h>

#include "fake_kernel.h"
#include "fault_mapper.h"

namespace {

// A capability selector is the slot number shifted left by 12, so the fake object in slot 0x41 is
// reached as 0x41000.
enum : unsigned { Mem_slot = 0x41 };
constexpr std::uint32_t Mem_cap = Mem_slot << 12;

using Rilo::Fault_region;

class Loader_mapper_test : public Fake_kernel_test
{
protected:
  // A fault word in a region over the fake object.
  long fault(std::uint32_t flags, std::uint32_t word, bool write)
  {
    // The flags pick the path under test: 0x6 asks a dataspace, 0x406 forwards to a pager. The
    // region is 1 MB long and starts at offset 0x4000 of its object.
    Fault_region const r{0x100000, 0x1fffff, flags, true, 0x4000, Mem_cap};
    return mapper.map(r, word, write);
  }

  Rilo::Loader_mapper mapper;
};

}

// The fault at 0x123456 lies 0x23456 into the region; with the offset 0x4000 that is 0x27456, sent
// as 0x27450 without its low bits. The region is 1 MB long and aligned to it, so the receive
// window can be the whole region, order 20, and 0x23000 names the fault page inside it.
TEST_F(Loader_mapper_test, dataspace_maps_the_block_around_the_fault)
{
  k.objects[Mem_slot] = [](Fake::Call const &c, q7_utcb *u) {
    u->mr[0] = (c.utcb.br[2] & 0xfffff000) | (20 << 6) | 0x18;
    return Fake::Reply{q7_msgtag(0, 0, 1, 0)};
  };
  EXPECT_EQ(0, fault(0x6, 0x123456, true));
  auto const calls = k.calls_to(Mem_slot);
  ASSERT_EQ(1u, calls.size());
  Fake::Call const &c = calls[0];
  EXPECT_EQ(0x4000, q7_msgtag_label(c.tag));
  EXPECT_EQ(0u, c.mr(0));
  EXPECT_EQ(0x27450u, c.mr(2)) << "offset in the dataspace";
  EXPECT_EQ(0u, c.mr(3));
  EXPECT_EQ(0x23000u, c.mr(4)) << "the fault page in the window";
  EXPECT_EQ(0x6u, c.mr(6)) << "rights";
  EXPECT_EQ(q7_mem_fpage(0x100000, 20, 0), c.utcb.br[2]);
}

// The object's error label comes back unchanged. The read asks for rights 0x4 although the region
// would allow 0x6.
TEST_F(Loader_mapper_test, dataspace_error_is_the_result)
{
  k.objects[Mem_slot] = [](Fake::Call const &, q7_utcb *) {
    return Fake::Reply{q7_msgtag(-12, 0, 0, 0)};
  };
  EXPECT_EQ(-12, fault(0x6, 0x100000, false));
  EXPECT_EQ(0x4u, k.calls_to(Mem_slot)[0].mr(6)) << "a read maps without w";
}

// The fault word goes out as it came, access bits included, and not as an offset. The window 0xfd0
// is address 0 with order 63 (0xfc0) and the memory bit 0x10, so it is not limited to the region.
TEST_F(Loader_mapper_test, pager_region_forwards_the_fault)
{
  k.objects[Mem_slot] = [](Fake::Call const &, q7_utcb *u) {
    u->mr[0] = 0x18;
    return Fake::Reply{q7_msgtag(0, 0, 1, 0)};
  };
  EXPECT_EQ(0, fault(0x406, 0x100006, false));
  auto const calls = k.calls_to(Mem_slot);
  ASSERT_EQ(1u, calls.size());
  Fake::Call const &c = calls[0];
  EXPECT_EQ(-2, q7_msgtag_label(c.tag));
  EXPECT_EQ(2u, c.words());
  EXPECT_EQ(0x100006u, c.mr(0));
  EXPECT_EQ(0xfffffffdu, c.mr(1));
  EXPECT_EQ(0u, c.utcb.br[0]);
  EXPECT_EQ(8u, c.utcb.br[1]);
  EXPECT_EQ(0xfd0u, c.utcb.br[2]);
  EXPECT_EQ(0u, c.utcb.br[3]);
  EXPECT_EQ(Q7_TIMEOUT_NEVER, c.timeout);
}

// Two kinds of failure stay apart: a label sent by the pager is passed on as it is, while a failed
// IPC comes back as -2004.
TEST_F(Loader_mapper_test, pager_answers_and_failures)
{
  struct Case
  {
    char const *name;
    Fake::Reply reply;
    long result;
  } const cases[] = {
    {"refused", {q7_msgtag(-13, 0, 0, 0)}, -13},
    {"gone", {0, 0, Fake::Error_send_not_existent}, -2004},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    k.reset();
    Fake::Reply const reply = c.reply;
    k.objects[Mem_slot] = [reply](Fake::Call const &, q7_utcb *) { return reply; };
    EXPECT_EQ(c.result, fault(0x406, 0x100000, false));
  }
}

// The capability is valid on purpose: the result must come from the flag 0x800 alone, without a
// call.
TEST_F(Loader_mapper_test, reserved_region_asks_nobody)
{
  Fault_region const r{0x100000, 0x1fffff, 0x800, false, 0, Mem_cap};
  EXPECT_EQ(-2, mapper.map(r, 0x100000, false));
  EXPECT_TRUE(k.calls().empty());
}
