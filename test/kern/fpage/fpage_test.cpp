// The flexpage word and the control word decoded field by field, and the
// fitting of send flexpages into windows: the worked examples, windows
// smaller and larger than the send flexpage, the whole-space window, and
// memory orders below one page.

#include "kern/fpage.h"

#include <gtest/gtest.h>

#include "q7/fpage.h"

namespace {

// A flexpage word from its fields.
constexpr Mword fp(Mword base, Mword order, Mword type, Mword rights)
{
  // The fields are not masked, so callers keep them in range. Base 0x40000, order 22, type 1 and
  // rights 7 give 0x40000000 | 0x580 | 0x10 | 7 = 0x40000597.
  return (base << 12) | (order << 6) | (type << 4) | rights;
}

constexpr Mword Mem = q7_fpage::Memory, Obj = q7_fpage::Obj;

TEST(Fpage, fields_of_the_word)
{
  struct Case
  {
    Mword raw;
    Mword rights, type, order, base;
    bool whole;
  };
  // The low twelve bits hold order, type and rights: 0x138 is order 4, type 3, rights 8. The whole
  // space needs both order 63 and type Special.
  Case const cases[] = {
    { 0x40000597, 0x7, Mem, 22, 0x40000, false },
    { 0x00023138, 0x8, Obj, 4, 0x23, false },
    { 0x00000fc0, 0x0, q7_fpage::Special, 63, 0, true },
    { 0x00000fcf, 0xf, q7_fpage::Special, 63, 0, true },
    // Rights and base do not matter to the whole space.
    { 0xfffffFc5, 0x5, q7_fpage::Special, 63, 0xfffff, true },
    // Order 63 of another type is no whole space.
    { 0x00000fd0, 0x0, Mem, 63, 0, false },
    { 0x00000fe0, 0x0, q7_fpage::Io, 63, 0, false },
  };
  for (Case const &c : cases)
    {
      q7_fpage const f(c.raw);
      EXPECT_EQ(f.rights(), c.rights) << std::hex << c.raw;
      EXPECT_EQ(Mword(f.type()), c.type) << std::hex << c.raw;
      EXPECT_EQ(f.order(), c.order) << std::hex << c.raw;
      EXPECT_EQ(f.base(), c.base) << std::hex << c.raw;
      EXPECT_EQ(f.is_whole_space(), c.whole) << std::hex << c.raw;
    }
}

// The user-level builders keep every field to its bits: rights above bit 3
// made a memory flexpage an object one, an order above 63 moved its base.
TEST(Fpage, builders_keep_fields_in_their_bits)
{
  struct Case
  {
    Mword built, raw;
  };
  // Rights 0x27 keep only 0x7, order 64 + 12 wraps to 12, and the address 0x12345678 loses the
  // 0x678 that would land in the lower fields.
  Case const cases[] = {
    { q7_mem_fpage(0x12345000, 12, 0x7), 0x12345317 },
    { q7_mem_fpage(0x12345000, 12, 0x27), 0x12345317 },
    { q7_mem_fpage(0x12345678, 64 + 12, 0x7), 0x12345317 },
    { q7_obj_fpage(0x5000, 0x3), 0x5033 },
    { q7_obj_fpage(0x5000, 0x13), 0x5033 },
  };
  for (Case const &c : cases)
    {
      EXPECT_EQ(c.built, c.raw);
      EXPECT_EQ(q7_fpage(c.built).type(), q7_fpage(c.raw).type());
    }
}

TEST(Fpage, size_orders_by_kind)
{
  struct Case
  {
    Mword order;
    q7_fpage::Type kind;
    bool names_units;
    unsigned units;
  };
  // Memory orders count bytes, so 12 is taken off for the page: 21 gives 9, and below 12 there is
  // not one whole page to name. Slot orders count as they are. Both are capped at 31, which memory
  // reaches at 43.
  Case const cases[] = {
    { 0, q7_fpage::Memory, false, 0 },
    { 11, q7_fpage::Memory, false, 0 },
    { 12, q7_fpage::Memory, true, 0 },
    { 21, q7_fpage::Memory, true, 9 },
    { 43, q7_fpage::Memory, true, 31 },
    { 44, q7_fpage::Memory, true, 31 },
    { 63, q7_fpage::Memory, true, 31 },
    { 0, q7_fpage::Obj, true, 0 },
    { 4, q7_fpage::Obj, true, 4 },
    { 31, q7_fpage::Obj, true, 31 },
    { 32, q7_fpage::Obj, true, 31 },
    { 63, q7_fpage::Obj, true, 31 },
  };
  for (Case const &c : cases)
    {
      // No case expects 99, so a size_order that returns true without setting units shows up.
      unsigned units = 99;
      EXPECT_EQ(q7_fpage(fp(0, c.order, c.kind, 0)).size_order(c.kind, &units), c.names_units)
          << c.order;
      if (c.names_units)
        {
          EXPECT_EQ(units, c.units) << c.order;
        }
    }
}

TEST(Fpage, control_word_fields)
{
  // The low bits 0x072 split into the memory type 0x60 and the two flags in 0x12; the send base is
  // what lies above bit 11.
  Map_control const c(0x40123072);
  EXPECT_TRUE(c.grant());
  EXPECT_TRUE(c.type_override());
  EXPECT_EQ(c.mem_type(), 0x60u);
  EXPECT_EQ(c.send_base(), 0x40123u);

  // Bit 3 is set here and must not count as a flag or as part of the memory type.
  Map_control const plain(0x00200008);
  EXPECT_FALSE(plain.grant());
  EXPECT_FALSE(plain.type_override());
  EXPECT_EQ(plain.mem_type(), 0u);
  EXPECT_EQ(plain.send_base(), 0x200u);
}

TEST(Fpage, fitting)
{
  struct Case
  {
    char const *what;
    Mword send, window, control;
    q7_fpage::Type kind;
    // In pages or slots, not bytes: the first one sent and the place where it lands; order is the
    // log2 of how many.
    Mword s, r;
    unsigned order;
  };
  // The smaller size is what gets mapped. On the larger side the send base picks the position,
  // taken modulo that side's size and rounded down to the smaller one: for the 16 KB page, 0x557
  // is 0x157 within the 2 MB window, rounds to 0x154 and lands at 0x400 + 0x154 = 0x554. In the 1
  // GB case 0x7ffff becomes 0x7fe00.
  Case const cases[] = {
    { "4 MB into one page: the send base picks the page",
      fp(0x40000, 22, Mem, 7), fp(0x1, 12, Mem, 0), 0x40123000, q7_fpage::Memory,
      0x40123, 0x1, 0 },
    { "one page into the whole space lands at the send base",
      fp(0x8, 12, Mem, 7), 0xfc0, 0x00200000, q7_fpage::Memory, 0x8, 0x200, 0 },
    { "16 slots into one: the send base picks the slot",
      fp(0x20, 4, Obj, 0xf), fp(0x5, 0, Obj, 0), 0x23000, q7_fpage::Obj, 0x23, 0x5, 0 },
    { "a 2 MB window takes a 4 KB page where the send base says",
      fp(0x80000, 12, Mem, 7), fp(0x400, 21, Mem, 0), 0x00555000, q7_fpage::Memory,
      0x80000, 0x555, 0 },
    { "a 4 KB page into a 2 MB window given by an unaligned base",
      fp(0x80000, 12, Mem, 7), fp(0x4ff, 21, Mem, 0), 0x00555000, q7_fpage::Memory,
      0x80000, 0x555, 0 },
    { "a 4 KB page into the whole space lands at the send base",
      fp(0x80000, 12, Mem, 7), 0xfc0, 0x12345000, q7_fpage::Memory, 0x80000, 0x12345, 0 },
    { "a 16 KB page into a 2 MB window: the send base is rounded to 16 KB",
      fp(0x80004, 14, Mem, 7), fp(0x400, 21, Mem, 0), 0x00557000, q7_fpage::Memory,
      0x80004, 0x554, 2 },
    { "bases below the size are ignored on both sides",
      fp(0x80123, 21, Mem, 7), fp(0x4ff, 21, Mem, 0), 0, q7_fpage::Memory,
      0x80000, 0x400, 9 },
    { "equal sizes ignore the send base",
      fp(0x80000, 21, Mem, 7), fp(0x400, 21, Mem, 0), 0xfffff000, q7_fpage::Memory,
      0x80000, 0x400, 9 },
    { "the send base selects within 1 GB at 2 MB steps",
      fp(0x40000, 30, Mem, 7), fp(0x200, 21, Mem, 0), 0x7fffffff, q7_fpage::Memory,
      0x7fe00, 0x200, 9 },
    { "the whole space sends all of itself from page 0",
      0xfc0, 0xfc0, 0x12345000, q7_fpage::Memory, 0, 0, 31 },
    { "a whole-space window for slots",
      fp(0x100, 8, Obj, 0xf), 0xfc0, 0x00345000, q7_fpage::Obj, 0x100, 0x300, 8 },
    { "memory order above 43 is capped at 2^31 pages",
      fp(0, 50, Mem, 7), fp(0, 63, Mem, 0), 0, q7_fpage::Memory, 0, 0, 31 },
  };
  for (Case const &c : cases)
    {
      Fpage_fit fit { 0, 0, 99 };
      // A failed fit leaves nothing to compare, so the assertion ends the test there.
      ASSERT_TRUE(fit_fpage(q7_fpage(c.send), q7_fpage(c.window), Map_control(c.control), c.kind,
                            &fit))
          << c.what;
      EXPECT_EQ(fit.send, c.s) << c.what;
      EXPECT_EQ(fit.rcv, c.r) << c.what;
      EXPECT_EQ(fit.order, c.order) << c.what;
    }
}

TEST(Fpage, memory_orders_below_one_page_fit_nothing)
{
  Fpage_fit fit { 7, 7, 7 };
  // Order 11 is half a page, and even the whole space cannot take it.
  EXPECT_FALSE(fit_fpage(q7_fpage(fp(0x8, 11, Mem, 7)), q7_fpage(0xfc0), Map_control(0),
                         q7_fpage::Memory, &fit));
  // Here the window is the side that is too small: order 0 is one byte of memory.
  EXPECT_FALSE(fit_fpage(q7_fpage(fp(0x8, 12, Mem, 7)), q7_fpage(fp(0x9, 0, Mem, 0)),
                         Map_control(0), q7_fpage::Memory, &fit));
  // A refused fit leaves the caller's result as it was.
  EXPECT_EQ(fit.send, 7u);
  // The same orders name slots: one slot each.
  ASSERT_TRUE(fit_fpage(q7_fpage(fp(0x8, 0, Obj, 7)), q7_fpage(fp(0x9, 0, Obj, 0)),
                        Map_control(0), q7_fpage::Obj, &fit));
  EXPECT_EQ(fit.send, 8u);
  EXPECT_EQ(fit.rcv, 9u);
  EXPECT_EQ(fit.order, 0u);
}

}
