// Where the entry code leaves the user registers of a thread, and how the
// system-call entry reads them.

#include <gtest/gtest.h>

#include <cstring>

#include "kern/arm/entry_frame.h"
#include "kern/timeout_word.h"

namespace {

struct alignas(4096) Block
{
  unsigned char bytes[4096];
};

Address offset_in(Block const &b, void const *p)
{
  return reinterpret_cast<Address>(p) - reinterpret_cast<Address>(&b);
}

TEST(Entry_frame, fills_the_top_of_the_thread_block)
{
  // A thread that entered from user mode has its trap state at the very top
  // of its block.
  static Block block;
  auto ts = reinterpret_cast<Trap_state *>(block.bytes + sizeof(block.bytes) - sizeof(Trap_state));
  Entry_frame *f = Entry_frame::of(ts);
  EXPECT_EQ(offset_in(block, &ts->pfa), 4016u);
  EXPECT_EQ(offset_in(block, &ts->error_code), 4020u);
  EXPECT_EQ(offset_in(block, &f->r[0]), 4024u);
  EXPECT_EQ(offset_in(block, &f->r[5]), 4044u);
  EXPECT_EQ(offset_in(block, &f->usp), 4076u);
  EXPECT_EQ(offset_in(block, &f->km_lr), 4084u);
  EXPECT_EQ(offset_in(block, &f->pc), 4088u);
  EXPECT_EQ(offset_in(block, &f->psr), 4092u);
  EXPECT_EQ(&ts->pc, &f->pc);
  EXPECT_EQ(&ts->r[12], &f->r[12]);
}

TEST(Entry_frame, system_call_registers)
{
  Entry_frame f;
  for (unsigned i = 0; i < 13; ++i)
    f.r[i] = 0x100 + i;
  f.r[3] = 0x04000123;
  EXPECT_EQ(f.tag(), 0x100u);
  EXPECT_EQ(f.selector(), 0x102u);
  EXPECT_EQ(f.r[Entry_frame::Label_reg], 0x104u);
  EXPECT_EQ(f.syscall_nr(), 0x105u);
  EXPECT_EQ(f.snd_timeout(), 0x0400u);
  EXPECT_EQ(f.rcv_timeout(), 0x0123u);

  f.set_tag(0x8000);
  EXPECT_EQ(f.r[0], 0x8000u);
  EXPECT_EQ(f.r[1], 0x101u);
}

// The timeout pair in r3, each half decoded at time 1000 us.
struct Pair_case
{
  Mword r3;
  Timeout_half::Kind snd, rcv;
  Unsigned64 snd_expiry, rcv_expiry;
};

using K = Timeout_half::Kind;

class Timeout_pair_test : public ::testing::TestWithParam<Pair_case> {};

TEST_P(Timeout_pair_test, each_half_decodes_alone)
{
  Pair_case const c = GetParam();
  Unsigned32 utcb[128] = {};
  utcb[0x104 / 4 + 56] = 5000;   // index 56 (and every larger index)
  Entry_frame f;
  std::memset(&f, 0, sizeof(f));
  f.r[3] = c.r3;
  Timeout_half const s = Timeout_half::decode(f.snd_timeout(), 1000, utcb);
  Timeout_half const r = Timeout_half::decode(f.rcv_timeout(), 1000, utcb);
  EXPECT_EQ(s.kind, c.snd);
  EXPECT_EQ(r.kind, c.rcv);
  EXPECT_EQ(s.kind == K::Finite ? s.expiry : 0, c.snd_expiry);
  EXPECT_EQ(r.kind == K::Finite ? r.expiry : 0, c.rcv_expiry);
}

INSTANTIATE_TEST_SUITE_P(Pairs, Timeout_pair_test, ::testing::Values(
  Pair_case{ 0x00000000, K::Infinite, K::Infinite, 0, 0 },
  Pair_case{ 0x04000000, K::Zero, K::Infinite, 0, 0 },
  Pair_case{ 0x00000400, K::Infinite, K::Zero, 0, 0 },
  Pair_case{ 0x0001040a, K::Finite, K::Finite, 1001, 1000 + (10 << 1) },
  Pair_case{ 0x803f8038, K::Finite, K::Finite, 5000, 5000 }));  // indices 63 and 56

}
