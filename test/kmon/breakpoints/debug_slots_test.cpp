// The words the debugger writes into the debug unit's slots, and the
// slots' list lines.

#include <gtest/gtest.h>

#include <string>

#include "kmon/debug_slots.h"

namespace {

// Checks how debug slots are encoded and printed, without touching a debug unit. An identification
// word is split into counts and a version, which decide what watchpoint_slot accepts. The slot
// functions turn an address into a value and control pair, and the line printers turn such a pair
// back into text. The two words here differ only in the version digit, 5 or 4, so a different
// result between them comes from the version alone.
Mword const Cortex_a7_didr = 0x3515f005;   // 4 watchpoints, 6 breakpoints, v7.1
Mword const V7_didr = 0x3514f005;          // the same unit, v7 all

// Runs f on a zeroed buffer and returns what it wrote. The string ends at the first zero byte, so
// a line must stay below 128 characters.
template<typename F>
std::string line(F f)
{
  char text[128] = {};
  Strbuf b = { text, sizeof(text) };
  f(&b);
  return text;
}

TEST(Debug_ids, counts_and_versions)
{
  // The counts are stored less one: the leading digits 3, 5 and 1 of 0x3515f005 mean 4, 6 and 2.
  // The version digit follows them, and the revision is the lowest digit.
  Debug_ids const a7(Cortex_a7_didr);
  EXPECT_EQ(a7.watchpoints, 4u);
  EXPECT_EQ(a7.breakpoints, 6u);
  EXPECT_EQ(a7.ctx_cmp, 2u);
  EXPECT_STREQ(a7.version_name(), "v7.1");
  EXPECT_EQ(a7.revision, 5u);
  EXPECT_STREQ(Debug_ids(V7_didr).version_name(), "v7 all");
  EXPECT_EQ(Debug_ids(0).version_name(), nullptr);
  EXPECT_EQ(Debug_ids(0x60000).version_name(), nullptr);
}

TEST(Watchpoint_slot, aligned_words_shifted_byte_selects_and_refused_lengths)
{
  // The value is the address rounded down to its word, and bas has one bit per watched byte. Two
  // bytes at 0x80601002 give 3 << 2 = 0x0c. Eight bytes need v7.1 and a doubleword address, and
  // shorter ranges may not cross their word.
  struct { Mword didr; Address a; unsigned len; bool ok; Mword value, bas; } const cases[] = {
    { Cortex_a7_didr, 0x80601000, 4, true, 0x80601000, 0x0f },
    { Cortex_a7_didr, 0x80601002, 2, true, 0x80601000, 0x0c },
    { Cortex_a7_didr, 0x80601003, 1, true, 0x80601000, 0x08 },
    { Cortex_a7_didr, 0x80601001, 1, true, 0x80601000, 0x02 },
    { Cortex_a7_didr, 0x80601008, 8, true, 0x80601008, 0xff },
    { Cortex_a7_didr, 0x80601004, 8, false, 0, 0 },     // not a doubleword
    { V7_didr, 0x80601008, 8, false, 0, 0 },            // before v7.1
    { Cortex_a7_didr, 0x80601001, 4, false, 0, 0 },     // past the word
    { Cortex_a7_didr, 0x80601003, 2, false, 0, 0 },
    { Cortex_a7_didr, 0x80601000, 0, false, 0, 0 },
    { Cortex_a7_didr, 0x80601000, 3, false, 0, 0 },
    { Cortex_a7_didr, 0x80601000, 5, false, 0, 0 },
    { Cortex_a7_didr, 0x80601000, 6, false, 0, 0 },
    { Cortex_a7_didr, 0x80601000, 7, false, 0, 0 },
    { Cortex_a7_didr, 0x80601000, 9, false, 0, 0 },
  };
  for (auto const &c : cases)
    {
      SCOPED_TRACE(testing::Message() << std::hex << c.a << " len " << c.len);
      // Recognisable contents, so that a refusal that still writes the value is noticed.
      Debug_slot s = { 0x1234, 0x5678 };
      ASSERT_EQ(watchpoint_slot(Debug_ids(c.didr), c.a, c.len, Watch_write, &s), c.ok);
      if (!c.ok)
        {
          EXPECT_EQ(s.value, 0x1234u) << "a refused watchpoint leaves the slot";
          continue;
        }
      EXPECT_EQ(s.value, c.value);
      // Enabled, user mode only, stores, the byte select.
      EXPECT_EQ(s.control, 1u | 2u << 1 | 2u << 3 | c.bas << 5);
    }
}

TEST(Watchpoint_slot, access_kinds)
{
  Debug_slot s;
  for (Watch_access a : { Watch_read, Watch_write, Watch_any })
    {
      ASSERT_TRUE(watchpoint_slot(Debug_ids(Cortex_a7_didr), 0x1000, 4, a, &s));
      // The access kind sits in bits 3 and 4 as its plain enum value, so renumbering Watch_access
      // would change what is written to the slot.
      EXPECT_EQ((s.control >> 3) & 3, Mword(a));
    }
}

TEST(Breakpoint_slot, arm_instruction_in_user_mode)
{
  Debug_slot const s = breakpoint_slot(0x80600102);
  // The address is rounded down to its word. The control word 0x1e5 is enable 1, user mode 2 << 1
  // and all four bytes 0xf << 5.
  EXPECT_EQ(s.value, 0x80600100u);
  EXPECT_EQ(s.control, 0x1e5u);
}

TEST(Slot_lines, enabled_and_disabled)
{
  Debug_slot w;
  ASSERT_TRUE(watchpoint_slot(Debug_ids(Cortex_a7_didr), 0x80601000, 4, Watch_write, &w));
  EXPECT_EQ(line([&](Strbuf *b) { print_watchpoint_line(b, 0, w); }),
            "W#0: addr=80601000 type=wr bas=len:4 priv= WT=0 LBN=0 mask=0\n");
  // One byte at offset 2 gives the byte select 0x04. As it does not start at bit 0 it is printed
  // in binary instead of as a length, and the address shown is the word's.
  ASSERT_TRUE(watchpoint_slot(Debug_ids(Cortex_a7_didr), 0x80601002, 1, Watch_any, &w));
  EXPECT_EQ(line([&](Strbuf *b) { print_watchpoint_line(b, 3, w); }),
            "W#3: addr=80601000 type=all bas=00000100 priv= WT=0 LBN=0 mask=0\n");
  // Bit 0 is the enable bit; with it cleared the rest of the slot is not printed.
  EXPECT_EQ(line([&](Strbuf *b) { print_watchpoint_line(b, 1, { w.value, w.control & ~1ul }); }),
            "W#1: disabled\n");
  EXPECT_EQ(line([](Strbuf *b) { print_breakpoint_line(b, 5, breakpoint_slot(0x80600100)); }),
            "B#5: addr=80600100 type=0 LBN=0 mask=0\n");
  EXPECT_EQ(line([](Strbuf *b) { print_breakpoint_line(b, 2, { 0x80600100, 0x1e4 }); }),
            "B#2: disabled\n");
}

}
