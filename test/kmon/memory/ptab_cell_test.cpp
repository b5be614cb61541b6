// Page-table entries as the page-table view shows them, for a task's
// stage-2 tables and for the kernel's own stage-1 ones, whose memory type
// and write bits differ.

#include <gtest/gtest.h>

#include <string>

#include "kmon/ptab_cell.h"
#include "lib/libc_k/snprintf.h"

namespace {

std::string cell(Unsigned64 e, unsigned level, bool kernel, bool raw = false)
{
  char buf[64];
  Strbuf b = { buf, sizeof(buf) };
  buf[0] = '\0';
  ptab_cell(&b, e, level, kernel, raw);
  return buf;
}

Unsigned64 const Xn = Unsigned64(1) << 54;

TEST(Ptab_cell, TaskEntries)
{
  struct Case
  {
    Unsigned64 e;
    unsigned level;
    char const *text;
  } const cases[] = {
    { 0, 0, "        -       " },
    { 0x80000003, 0, "        80000-P-" },                      // a table
    { 0x40000000 | 0x7fd, 0, "        40000-Gw\033[m" },            // 1-GiB block, normal, rw
    { 0x80200000 | 0x77d, 1, "        80200-Mr\033[m" },            // 2-MiB block, read only
    { Xn | 0x9c000000 | 0x7ff, 2, "        9c000-p\033[31mw\033[m" },  // page, never executed
    { 0x02020000 | 0x7c3, 2, "         2020\033[34;1mn\033[mp" "w\033[m" },  // device memory
    { 0x9c000000 | 0x7fd, 2, "        9c000-?w\033[m" },            // type 1 at the last level
  };
  for (Case const &c : cases)
    EXPECT_EQ(cell(c.e, c.level, false), c.text) << std::hex << c.e;
}

TEST(Ptab_cell, KernelEntriesReadTheirOwnBits)
{
  // Stage 1: attribute index 2 is normal memory, bit 7 makes it read-only.
  EXPECT_EQ(cell(0xf0000000ull | 0x709, 1, true), "        f0000-Mw\033[m");
  EXPECT_EQ(cell(0xf0000000ull | 0x789, 1, true), "        f0000-Mr\033[m");
  EXPECT_EQ(cell(Xn | 0x02000000 | 0x701, 1, true), "         2000\033[34;1mn\033[mM\033[31mw\033[m");
  // The same bits on a task's entry mean other things.
  EXPECT_EQ(cell(0xf0000000ull | 0x709, 1, false), "        f0000\033[34;1mn\033[mMr\033[m");
}

TEST(Ptab_cell, RawEntries)
{
  EXPECT_EQ(cell(Xn | 0x80000f49, 1, false, true), "  40000080000f49");
  EXPECT_EQ(cell(0, 0, true, true), "               0");
}

}
