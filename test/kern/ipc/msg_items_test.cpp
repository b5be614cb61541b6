// The transfer rules that need no thread: receive buffers, item words,
// where items may lie, and the processor state an exception reply may set.

#include <gtest/gtest.h>

#include <cstring>

#include "kern/msg_items.h"

using namespace Msg_items;

namespace {

enum : unsigned { Br1 = 0x104 / 4 };

struct Utcb_words
{
  Mword w[128] = {};
};

TEST(Msg_items, receive_buffers_by_kind_and_form)
{
  struct Case
  {
    char const *name;
    Mword br0;
    unsigned at;              // BR index of the first buffer word
    Mword words[3];
    Kind kind;
    bool valid;
    Mword window;
    bool task;
  } const cases[] = {
    { "map buffer", 0, 0, { 8, 0x00400000 | 0x10 | (16 << 6) }, Mem, true, 0x00400000 | 0x10 | (16 << 6), false },
    { "capability list from BR0 bits 10..14", 3 << 10, 3, { 8, 0x5000 | 0x30 }, Cap, true, 0x5000 | 0x30, false },
    { "small form: one slot, order 0", 0, 0, { 0x7000a | 0, }, Cap, true, 0x70000 | 0x30, false },
    { "task selector follows the window", 0, 0, { 9, 0xfc0, 0x3000 }, Mem, true, 0xfc0, true },
    { "without the map bit there is no buffer", 0, 0, { 0x10, 0xfc0 }, Mem, false, 0, false },
    { "empty list", 0, 0, { 0 }, Io, false, 0, false },
  };
  for (Case const &c : cases)
    {
      Utcb_words u;
      u.w[Br0_word] = c.br0;
      for (unsigned i = 0; i < 3; ++i)
        if (Br1 + c.at + i < 123)
          u.w[Br1 + c.at + i] = c.words[i];
      Rcv_cursor cur(u.w, c.kind);
      EXPECT_EQ(cur.valid(), c.valid) << c.name;
      if (!c.valid || !cur.valid())
        continue;
      EXPECT_EQ(cur.window(), c.window) << c.name;
      EXPECT_EQ(cur.has_task(), c.task) << c.name;
      if (c.task)
        {
          EXPECT_EQ(cur.task_selector(), c.words[2]) << c.name;
        }
    }
}


// The fault messages' buffers: every list starts at BR1. Each kind keeps
// its own position, however far another kind has gone.
TEST(Msg_items, each_kind_of_the_buffers_keeps_its_own_position)
{
  Utcb_words u;
  u.w[Br0_word] = 0;
  u.w[Br1] = 8;
  u.w[Br1 + 1] = 0xfc0;
  u.w[Br1 + 2] = 8;
  u.w[Br1 + 3] = 0x5000 | 0x30;
  Rcv_buffers b(u.w);
  b.of(Mem).advance();
  EXPECT_EQ(b.of(Mem).window(), 0x5000u | 0x30);
  EXPECT_EQ(b.of(Cap).window(), 0xfc0u);
  b.of(Cap).advance();
  b.of(Cap).advance();
  EXPECT_FALSE(b.of(Cap).valid());
  EXPECT_TRUE(b.of(Mem).valid());
  EXPECT_EQ(b.of(Io).window(), 0xfc0u);
}
TEST(Msg_items, cursor_walks_the_list_and_stops_at_its_end)
{
  Utcb_words u;
  Mword const list[] = { 8, 0x1000 | 0x10 | (12 << 6), 0x2000a, 9, 0xfc0, 0x4000, 0 };
  std::memcpy(&u.w[Br1], list, sizeof(list));
  Rcv_cursor cur(u.w, Mem);
  EXPECT_EQ(cur.window(), Mword(0x1000 | 0x10 | (12 << 6)));
  cur.advance();
  EXPECT_EQ(cur.window(), Mword(0x20000 | 0x30));
  cur.advance();
  EXPECT_EQ(cur.window(), Mword(0xfc0));
  EXPECT_EQ(cur.task_selector(), Mword(0x4000));
  cur.advance();
  EXPECT_FALSE(cur.valid());
  cur.advance();
  EXPECT_FALSE(cur.valid());
}

// Buffers end before the IPC error word, whatever it holds.
TEST(Msg_items, no_buffer_reaches_the_error_word)
{
  Utcb_words u;
  u.w[Br0_word] = 31;                   // memory list at BR32 (UTCB 0x180)
  for (unsigned i = Br1 + 31; i <= Br_limit; ++i)
    u.w[i] = 0xa;                       // one-word buffers up to and including the error word
  Rcv_cursor cur(u.w, Mem);
  unsigned n = 0;
  for (; cur.valid() && n < 100; cur.advance())
    ++n;
  EXPECT_EQ(n, 0x1ec / 4 - (Br1 + 31));  // 27: the last at 0x1e8
}

TEST(Msg_items, delivered_item_word)
{
  struct Case { Mword ctl, fpage, delivered; } const cases[] = {
    { 0x12345008, 0x00400000 | 0x10 | (12 << 6) | 0x7, 0x12345000 | 0x8 | 0x10 | (12 << 6) },
    { 0x0000fff9, 0x30 | (2 << 6), 0x0000f000 | 0x9 | 0x30 | (2 << 6) },  // bits 1, 2, 4..11 of the control word go
  };
  for (Case const &c : cases)
    EXPECT_EQ(delivered_item(c.ctl, c.fpage), c.delivered) << std::hex << c.ctl;
}

TEST(Msg_items, no_item_word_at_0x0fc_or_above)
{
  struct Case { unsigned words, item; bool fits; } const cases[] = {
    { 61, 0, true },   // MR61 and MR62
    { 62, 0, false },  // the second word would be at 0x0fc
    { 63, 0, false },
    { 0, 30, true },
    { 0, 31, false },
  };
  for (Case const &c : cases)
    EXPECT_EQ(item_fits(c.words, c.item), c.fits) << c.words << " " << c.item;
}

TEST(Msg_items, exception_reply_psr_is_sanitised)
{
  struct Case { Mword psr; bool tge; Mword expect; } const cases[] = {
    { 0x600001d3, true, 0x600001d0 },   // plain thread: user mode whatever is asked
    { 0x0000001a, true, 0x00000010 },
    { 0x00000013, false, 0x00000013 },  // a guest may be in svc
    { 0x00000016, false, 0x0000001f },  // monitor: system instead
    { 0x0000001a, false, 0x0000001f },  // hyp: system instead
    { 0x01000010, true, 0x00000010 },   // no Jazelle state
    { 0x0600fc10, true, 0x00000010 },   // IT bits outside Thumb state go
    { 0x0600fc30, true, 0x0600fc30 },   // and stay in Thumb state
    { 0x00000200, false, 0x0000021f },  // the E bit is the thread's own; mode 0 is none
  };
  for (Case const &c : cases)
    EXPECT_EQ(sanitised_psr(c.psr, c.tge), c.expect) << std::hex << c.psr << " tge " << c.tge;
}

}
