// The loader's answers to page faults, I/O faults and exceptions, with a
// fake mapper and the lines it prints.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_service.h"

namespace {

using Rilo::Fault_region;
using Rilo::Map_plan;

// One object plays both interfaces, so a test hands it to Fault_context twice. map() runs the real
// plan_map and keeps the plan, which lets a test look at rights and offset without any mapping
// being made.
struct Recorder : Rilo::Fault_mapper, Rilo::Fault_printer
{
  // The answer of map(); a negative value set before the call plays a failed mapping.
  long map_result = 0;
  std::vector<Map_plan> plans;
  std::string debug_lines, error_lines;

  long map(Fault_region const &region, std::uint32_t word, bool write) override
  {
    // The plan is kept before the answer is given, so plans counts attempts, failed ones included.
    plans.push_back(Rilo::plan_map(region, word, write));
    return map_result;
  }
  void debug(char const *line) override { debug_lines += line; }
  void error(char const *line) override { error_lines += line; }
};

constexpr std::uint32_t R = 0x4, W = Rilo::Region_w, X = Rilo::Region_x;

Fault_region const text{0x10000, 0x13fff, R | X, true, 0};
// The bounds are inclusive and the last field is the offset into the memory behind the region. It
// is non-zero here so that a plan leaving it out would show: a fault at 0x20100 must give 0x3000 +
// 0x100 = 0x3100.
Fault_region const data{0x20000, 0x2ffff, R | W, true, 0x3000};
Fault_region const reserved{0x30000, 0x3ffff, Rilo::Region_reserved, false, 0};
// It has rights but no memory behind it, so a read the rights would allow still gets -12, as in no
// region at all.
Fault_region const capless{0x40000, 0x40fff, R | W, false, 0};
Fault_region const pager{0xb0000000, 0xb00fffff, R | W | X | Rilo::Region_pager, true, 0};

}

TEST(Page_fault, decision_table)
{
  struct Case
  {
    char const *name;
    // The low bits tell the kind of access: 2 is a write, 4 a fetch, neither a read. 0x5002 is
    // thus a write at 0x5000, and the message prints the word with these bits left in.
    std::uint32_t word;
    Fault_region const *region;
    long map_result;
    long label;
    char const *line;
  } const cases[] = {
    {"read in no region", 0x5000, nullptr, 0, -12,
     "unhandled read page fault at 0x5000 pc=0x1234\n"},
    {"write in no region", 0x5002, nullptr, 0, -12,
     "unhandled write page fault at 0x5002 pc=0x1234\n"},
    {"fetch in no region", 0x5004, nullptr, 0, -12,
     "unhandled instruction page fault at 0x5004 pc=0x1234\n"},
    {"read in a reserved area", 0x30100, &reserved, 0, -12,
     "unhandled read page fault at 0x30100 pc=0x1234\n"},
    {"region without memory", 0x40000, &capless, 0, -12,
     "unhandled read page fault at 0x40000 pc=0x1234\n"},
    {"write to text", 0x10102, &text, 0, -13,
     "write page fault in readonly region at 0x10102 pc=0x1234\n"},
    {"fetch from data", 0x20104, &data, 0, -13,
     "instruction page fault in non-exec region at 0x20104 pc=0x1234\n"},
    {"map fails", 0x20100, &data, -12, -12,
     "mapping for page fault failed with error -12 at 0x20100 pc=0x1234\n"},
    {"read of data", 0x20100, &data, 0, 0, ""},
    {"write to data", 0x20102, &data, 0, 0, ""},
    {"fetch from text", 0x10004, &text, 0, 0, ""},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    // Bit 0x2 lets the line through. The label must be the same without it, since the faulting
    // thread depends on the answer and not on the output.
    for (unsigned level : {0x2u, 0x0u}) {
      Recorder r;
      r.map_result = c.map_result;
      Rilo::Fault_context ctx{r, r, level};
      EXPECT_EQ(c.label, Rilo::serve_page_fault(ctx, {c.word, 0x1234}, c.region));
      EXPECT_EQ(level ? c.line : "", r.debug_lines);
    }
  }
}

TEST(Page_fault, trace_bit_shows_every_fault)
{
  Recorder r;
  // Bit 0x2 is clear, so the second fault, which lies in no region, leaves its trace line but no
  // message about being unhandled. Trace lines arrive in debug_lines because this recorder
  // overrides no trace() of its own.
  Rilo::Fault_context ctx{r, r, 0x10};
  Rilo::serve_page_fault(ctx, {0x20102, 0x10450}, &data);
  Rilo::serve_page_fault(ctx, {0x5000, 0x10454}, nullptr);
  EXPECT_EQ("page fault: 20102 pc=10450\npage fault: 5000 pc=10454\n", r.debug_lines);
}

// The loader reads a program's memory whatever the region allows.
TEST(Page_fault, own_reads_skip_the_rights)
{
  Recorder r;
  Rilo::Fault_context ctx{r, r, 0x2};
  // The word says write and text has no W, which the table above answers with -13. The last
  // argument, false, turns that check off, but a reserved area still has nothing to read and stays
  // at -12.
  EXPECT_EQ(0, Rilo::serve_page_fault(ctx, {0x10002, 0}, &text, false));
  EXPECT_EQ(-12, Rilo::serve_page_fault(ctx, {0x30000, 0}, &reserved, false));
}

TEST(Page_fault, read_maps_without_write_right_and_write_with_it)
{
  Recorder r;
  Rilo::Fault_context ctx{r, r, 0};
  Rilo::serve_page_fault(ctx, {0x20100, 0}, &data);
  Rilo::serve_page_fault(ctx, {0x20102, 0}, &data);
  ASSERT_EQ(2u, r.plans.size());
  // The region allows writing, yet a read asks for R alone; W is added only when the fault itself
  // is a write.
  EXPECT_EQ(R, r.plans[0].rights);
  EXPECT_EQ(R | W, r.plans[1].rights);
  EXPECT_EQ(0x3100u, r.plans[0].offset);
}

TEST(Block_order, largest_aligned_block_inside_the_region)
{
  struct Case
  {
    char const *name;
    std::uint32_t page, start, end;
    // The order is the base-2 logarithm of the block size, from 12 for a single page. It stops at
    // 30: in the whole space an order 31 block around 0x40000000 would fit too, and 30 is still
    // the answer.
    unsigned order;
  } const cases[] = {
    {"1 MiB region on a 1 MiB boundary", 0x100000, 0x100000, 0x1fffff, 20},
    {"its last page", 0x1ff000, 0x100000, 0x1fffff, 20},
    {"region not 8 KiB aligned", 0x101000, 0x101000, 0x1fffff, 12},
    {"first whole 8 KiB block of an unaligned region", 0x103000, 0x101000, 0x1fffff, 13},
    {"inside an unaligned region", 0x180000, 0x101000, 0x1fffff, 19},
    {"one page", 0x5000, 0x5000, 0x5fff, 12},
    {"end inside its last page", 0x4000, 0x4000, 0x5010, 13},
    {"the whole space", 0x40000000, 0, 0xffffffff, 30},
    {"top page", 0xfffff000, 0xffff0000, 0xffffffff, 16},
    {"from address 0", 0x3000, 0, 0x7fff, 15},
    {"up to the top from a 1 GiB boundary", 0x80001000, 0x40000000, 0xffffffff, 30},
    {"a 2 MiB block beside a region end", 0x5ff000, 0x400000, 0x600fff, 21},
    {"the last page past a 2 MiB boundary", 0x600000, 0x400000, 0x600fff, 12},
    {"a page below the region", 0x3000, 0x4000, 0x7fff, 12},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    // A block must be aligned to its own size and lie inside the region. For page 0x103000 in
    // 0x101000 to 0x1fffff, order 13 covers 0x102000 to 0x103fff and fits; order 14 would begin at
    // 0x100000, below the start, so 13 is the result.
    EXPECT_EQ(c.order, Rilo::block_order(c.page, c.start, c.end));
  }
}

TEST(Map_plan, window_is_the_block_around_the_fault)
{
  Fault_region const big{0x100000, 0x1fffff, R | W, true, 0};
  Map_plan const p = Rilo::plan_map(big, 0x123456 | 2, true);
  EXPECT_EQ(Map_plan::Map, p.kind);
  EXPECT_EQ(20u, p.order);
  EXPECT_EQ(0x100000u, p.window);
  // The offset follows the faulting address, not the window: 0x123456 - 0x100000 = 0x23456, and
  // dropping the low access bits leaves 0x23450.
  EXPECT_EQ(0x23450u, p.offset);
}

TEST(Map_plan, pager_regions_forward_and_reserved_ones_refuse)
{
  Map_plan const f = Rilo::plan_map(pager, 0xb0001006, false);
  EXPECT_EQ(Map_plan::Forward, f.kind);
  // The fault word is forwarded as it came, access bits included.
  EXPECT_EQ(0xb0001006u, f.forward[0]);
  EXPECT_EQ(0xfffffffdu, f.forward[1]);
  Map_plan const r = Rilo::plan_map(reserved, 0x30000, false);
  EXPECT_EQ(Map_plan::Refuse, r.kind);
  EXPECT_EQ(-2, r.error);
}

TEST(Io_fault, reports_port_size_and_pc)
{
  struct Case
  {
    // The size is 1 shifted left by this, so 3 gives 8. With 32 the shift would leave the 32-bit
    // range, and the size is reported as 0.
    unsigned exponent;
    char const *line;
  } const cases[] = {
    {3, "IO-port-fault: port=0x3f8 size=8 pc=0x10200\n"},
    {0, "IO-port-fault: port=0x3f8 size=1 pc=0x10200\n"},
    {32, "IO-port-fault: port=0x3f8 size=0 pc=0x10200\n"},
  };
  for (auto const &c : cases) {
    Recorder r;
    // The port sits from bit 12 up and the exponent from bit 6: 0x3f8000 >> 12 = 0x3f8. No level
    // is passed, so this line cannot be switched off.
    EXPECT_EQ(-12, Rilo::serve_io_fault(r, 0x3f8000 | (c.exponent << 6), 0x10200));
    EXPECT_EQ(c.line, r.error_lines);
  }
}

TEST(Exception, reported_under_warn_and_never_answered)
{
  std::uint32_t words[22] = {};
  // The printed PFA is not this word as it stands: of 0x10457, bits 0 and 2 are gone and bit 1
  // remains, which gives 0x10452.
  words[0] = 0x10457;
  words[1] = 1u << 6;
  words[18] = 0x10040;
  for (unsigned level : {0x2u, 0x0u}) {
    Recorder r;
    EXPECT_EQ(Rilo::No_reply, Rilo::serve_exception(r, level, {"rom/hello_c", 0x3}, words));
    EXPECT_EQ(level ? "rom/hello_c: Unhandled exception: PC=0x10040 PFA=0x10452 LdrFlgs=0x3\n"
                    : "",
              r.debug_lines);
  }
}

TEST(Fault_messages, too_short_or_too_long)
{
  EXPECT_TRUE(Rilo::message_fits(2, 0, 2));
  EXPECT_FALSE(Rilo::message_fits(1, 0, 2));
  EXPECT_TRUE(Rilo::message_fits(22, 0, 22));
  EXPECT_FALSE(Rilo::message_fits(21, 0, 22));
  // The arguments are plain words, items and the least number of words needed. An item takes two
  // words, and 63 is the most that fits: 61 + 2 = 63 passes, 62 + 2 = 64 does not.
  EXPECT_TRUE(Rilo::message_fits(61, 1, 2));
  EXPECT_FALSE(Rilo::message_fits(62, 1, 2));
}
