// The fatal-signal report as the error printer gets it, message by message,
// over a fixed exception state and a fake stack.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fault_report.h"

namespace {

using Rilo::Default_action;
using Lines = std::vector<std::string>;

// One entry per print() call, so the tests also fix how the report is split into messages. The
// text is copied, which lets the reporter reuse its buffer.
struct Printer : Rilo::Report_printer
{
  Lines lines;
  void print(char const *message) override { lines.push_back(message); }
};

// One region; words read back as their own address plus a tag, and only
// from pages that were resolved first.
struct Stack : Rilo::Stack_reader
{
  std::uint32_t start, end; // inclusive
  bool in_region = true;
  std::set<std::uint32_t> broken, resolved;
  std::vector<std::uint32_t> unresolved_reads;

  Stack(std::uint32_t s, std::uint32_t e) : start(s), end(e) {}

  bool region_end(std::uint32_t addr, std::uint32_t *e) override
  {
    if (!in_region || addr < start || addr > end)
      return false;
    *e = end;
    return true;
  }
  bool resolve(std::uint32_t page) override
  {
    if (broken.count(page))
      return false;
    resolved.insert(page);
    return true;
  }
  // An early read is noted instead of failing here, and the tests check afterwards that the list
  // is empty. The tag makes an address and its contents differ: 0x7fffffe0 reads as 0x25ffffe0.
  std::uint32_t word(std::uint32_t addr) override
  {
    if (!resolved.count(addr & ~0xfffu))
      unresolved_reads.push_back(addr);
    return addr ^ 0x5a000000;
  }
};

// Each register from r1 to r12 gets a value of its own, such as 0x5005 for r5, so swapped
// registers show up in the text. The error word 0x90000007 has class 0x24, a memory fault, which
// goes with the fault address 0.
std::vector<std::uint32_t> fixed_state()
{
  std::vector<std::uint32_t> s(Rilo::Exc_words);
  s[Rilo::Exc_pfa] = 0;
  s[Rilo::Exc_err] = 0x90000007;
  for (unsigned i = 0; i < 13; ++i)
    s[Rilo::Exc_r0 + i] = i ? 0x1000 * i + i : 0;
  s[Rilo::Exc_sp] = 0x7fffffe0;
  s[Rilo::Exc_lr] = 0x10235;
  s[17] = 0xdeadbeef; // the spare word is never shown
  s[Rilo::Exc_pc] = 0x10420;
  s[Rilo::Exc_cpsr] = 0x60000010;
  s[Rilo::Exc_tpidruro] = 0xb0008a40;
  s[Rilo::Exc_tpidrurw] = 0;
  return s;
}

// The range goes beyond both ends of the signal numbers on purpose: -1, 0, 65 and 66 must come out
// as Ignore, like a signal in neither set.
TEST(FaultReport, DefaultActionOfEverySignal)
{
  std::set<int> const fatal{3, 4, 5, 6, 7, 8, 11, 24, 25, 31};
  std::set<int> const exits{1, 2, 9, 10, 12, 13, 14, 15, 26};
  for (int n = -1; n <= 66; ++n) {
    Default_action const want = fatal.count(n)   ? Default_action::Fatal
                                : exits.count(n) ? Default_action::Exit
                                                 : Default_action::Ignore;
    EXPECT_EQ(want, Rilo::default_action(n)) << "signal " << n;
  }
}

// The stack pointer is 32 bytes below the region's end, so the dump is two lines long. Zero values
// are expected without the 0x prefix that other values carry, in si_addr as well as in the
// registers.
TEST(FaultReport, NullPointerReadWholeReport)
{
  Printer p;
  Stack stack(0x7fff0000, 0x7fffffff);
  auto const s = fixed_state();
  Rilo::report_fatal(p, stack, {11, 2, 0, "rom/signals"}, s.data());
  Lines const want{
    "Fatal signal: Segmentation fault (si_signo=11, si_code=2)\n",
    "si_addr=00000000\n",
    "Binary: 'rom/signals'\n",
    "r[ 0] =          0  r[ 1] =     0x1001\n",
    "r[ 2] =     0x2002  r[ 3] =     0x3003\n",
    "r[ 4] =     0x4004  r[ 5] =     0x5005\n",
    "r[ 6] =     0x6006  r[ 7] =     0x7007\n",
    "r[ 8] =     0x8008  r[ 9] =     0x9009\n",
    "r[10] =     0xa00a  r[11] =     0xb00b\n",
    "r[12] =     0xc00c  r[13] = 0x7fffffe0\n",
    "r[14] =    0x10235  r[15] =    0x10420\n",
    "\n",
    "cpsr     = 0x60000010 (nZCv A32 usr)\n",
    "err      = 0x90000007  pfa      =          0\n",
    "tpidruro = 0xb0008a40  tpidrurw =          0\n",
    "\n",
    "Stack dump:\n",
    "7fffffe0: 25ffffe0 25ffffe4 25ffffe8 25ffffec\n",
    "7ffffff0: 25fffff0 25fffff4 25fffff8 25fffffc\n",
  };
  EXPECT_EQ(want, p.lines);
  EXPECT_TRUE(stack.unresolved_reads.empty());
}

// The address line appears for signals 4, 7 and 8 and stays away for the others here, even for
// signal 3, which is given 0x1234. The binary line depends on the name being there.
TEST(FaultReport, SignalLines)
{
  struct Row
  {
    Rilo::Fatal_signal sig;
    Lines want;
  };
  Row const rows[] = {
    {{4, 1, 0x10420, nullptr},
     {"Fatal signal: Illegal instruction (si_signo=4, si_code=1)\n", "si_addr=0x00010420\n"}},
    {{7, 1, 0xfffffffc, "rom/a"},
     {"Fatal signal: Bus error (si_signo=7, si_code=1)\n", "si_addr=0xfffffffc\n",
      "Binary: 'rom/a'\n"}},
    {{8, 0, 0x1, nullptr},
     {"Fatal signal: Floating point exception (si_signo=8, si_code=0)\n", "si_addr=0x00000001\n"}},
    {{6, -6, 0, "rom/a"}, {"Fatal signal: Aborted (si_signo=6, si_code=-6)\n", "Binary: 'rom/a'\n"}},
    {{3, 0, 0x1234, nullptr}, {"Fatal signal: Quit (si_signo=3, si_code=0)\n"}},
    {{5, 0, 0, nullptr}, {"Fatal signal: Trace/breakpoint trap (si_signo=5, si_code=0)\n"}},
    {{24, 0, 0, nullptr}, {"Fatal signal: CPU time limit exceeded (si_signo=24, si_code=0)\n"}},
    {{25, 0, 0, nullptr}, {"Fatal signal: File size limit exceeded (si_signo=25, si_code=0)\n"}},
    {{31, 0, 0, nullptr}, {"Fatal signal: Bad system call (si_signo=31, si_code=0)\n"}},
  };
  for (auto const &row : rows) {
    Printer p;
    Stack stack(0, 0);
    // Without an exception state the report ends after the signal lines: no registers, and no
    // stack page is resolved.
    Rilo::report_fatal(p, stack, row.sig, nullptr);
    EXPECT_EQ(row.want, p.lines) << "signal " << row.sig.signo;
    EXPECT_TRUE(stack.resolved.empty());
  }
}

// Bits 31 to 28 print as capital letters when set, bit 5 chooses T32 over A32, and the low five
// bits select the mode. So 0x3f is 0x20 + 0x1f, T32 in sys mode. A mode without a name, such as
// 0x1a, leaves its place empty.
TEST(FaultReport, CpsrFlagsStatesAndModes)
{
  struct Row
  {
    std::uint32_t cpsr;
    char const *line;
  };
  Row const rows[] = {
    {0x00000000, "cpsr     =          0 (nzcv A32 usr)\n"},
    {0xf0000030, "cpsr     = 0xf0000030 (NZCV T32 usr)\n"},
    {0x80000011, "cpsr     = 0x80000011 (Nzcv A32 fiq)\n"},
    {0x10000012, "cpsr     = 0x10000012 (nzcV A32 irq)\n"},
    {0x20000013, "cpsr     = 0x20000013 (nzCv A32 svc)\n"},
    {0x40000016, "cpsr     = 0x40000016 (nZcv A32 mon)\n"},
    {0x00000017, "cpsr     =       0x17 (nzcv A32 abt)\n"},
    {0x0000001b, "cpsr     =       0x1b (nzcv A32 und)\n"},
    {0x0000003f, "cpsr     =       0x3f (nzcv T32 sys)\n"},
    {0x0000001a, "cpsr     =       0x1a (nzcv A32 )\n"},
    {0x00000015, "cpsr     =       0x15 (nzcv A32 )\n"},
  };
  for (auto const &row : rows) {
    Printer p;
    auto s = fixed_state();
    s[Rilo::Exc_cpsr] = row.cpsr;
    Rilo::report_registers(p, s.data());
    // Eight lines of register pairs and an empty one come before the cpsr line, which puts it at
    // index 9; two more follow. The assertion keeps that index valid.
    ASSERT_EQ(12u, p.lines.size());
    EXPECT_EQ(row.line, p.lines[9]);
  }
}

// A dump covers at most 1024 bytes, 64 lines of 16, so from 0x7fff8f00 the last line is
// 0x7fff92f0. It stops earlier at the region's end: from 0x1ff8 to 0x1fff two words are left. In
// the last row the end is 0xffffffff, where end + 1 would wrap to 0 and a plain comparison with it
// would print nothing.
TEST(FaultReport, StackDumpBounds)
{
  struct Row
  {
    char const *what;
    std::uint32_t start, end, sp;
    std::size_t lines;          // after "\n" and "Stack dump:\n"
    std::string first, last;
    std::set<std::uint32_t> pages;
  };
  Row const rows[] = {
    {"1024 bytes in one page", 0x7ff00000, 0x7fffffff, 0x7fff8000, 64,
     "7fff8000: 25ff8000 25ff8004 25ff8008 25ff800c\n",
     "7fff83f0: 25ff83f0 25ff83f4 25ff83f8 25ff83fc\n", {0x7fff8000}},
    {"crossing into the next page", 0x7ff00000, 0x7fffffff, 0x7fff8f00, 64,
     "7fff8f00: 25ff8f00 25ff8f04 25ff8f08 25ff8f0c\n",
     "7fff92f0: 25ff92f0 25ff92f4 25ff92f8 25ff92fc\n", {0x7fff8000, 0x7fff9000}},
    {"cut at the region's end, a short last line", 0x1000, 0x1fff, 0x1ff8, 1,
     "    1ff8: 5a001ff8 5a001ffc\n", "    1ff8: 5a001ff8 5a001ffc\n", {0x1000}},
    {"region at the top of the address space", 0xfffff000, 0xffffffff, 0xfffffff0, 1,
     "fffffff0: a5fffff0 a5fffff4 a5fffff8 a5fffffc\n",
     "fffffff0: a5fffff0 a5fffff4 a5fffff8 a5fffffc\n", {0xfffff000}},
  };
  for (auto const &row : rows) {
    Printer p;
    Stack stack(row.start, row.end);
    Rilo::report_stack(p, stack, row.sp);
    // The two extra lines are the empty one and the heading.
    ASSERT_EQ(row.lines + 2, p.lines.size()) << row.what;
    EXPECT_EQ("\n", p.lines[0]);
    EXPECT_EQ("Stack dump:\n", p.lines[1]);
    EXPECT_EQ(row.first, p.lines[2]) << row.what;
    EXPECT_EQ(row.last, p.lines.back()) << row.what;
    // An exact match: the dump must not resolve a page it does not print from, since doing so
    // could fail a dump that is otherwise readable.
    EXPECT_EQ(row.pages, stack.resolved) << row.what;
    EXPECT_TRUE(stack.unresolved_reads.empty()) << row.what;
  }
}

// If the second page cannot be resolved, no line of the first is printed either, so the pages have
// to be checked before the output starts. An unaligned stack pointer is not a failure: 0x7ffffff6
// is warned about and rounded down to 0x7ffffff4, which leaves three words up to the region's end.
TEST(FaultReport, StackDumpFailures)
{
  struct Row
  {
    char const *what;
    std::uint32_t sp;
    bool in_region;
    std::set<std::uint32_t> broken;
    Lines want;
  };
  Row const rows[] = {
    {"no region", 0x7fff8000, false, {}, {"\n", "Stack dump:\n", "--- invalid stack region ---\n"}},
    {"below the region", 0x1000, true, {}, {"\n", "Stack dump:\n", "--- invalid stack region ---\n"}},
    {"sp's own page unmapped", 0x7fff8000, true, {0x7fff8000},
     {"\n", "Stack dump:\n", "--- unreadable stack region ---\n"}},
    {"the next page unmapped", 0x7fff8f00, true, {0x7fff9000},
     {"\n", "Stack dump:\n", "--- unreadable stack region ---\n"}},
    {"unaligned sp", 0x7ffffff6, true, {},
     {"\n", "Stack dump:\n", "WARNING: unaligned stack!\n",
      "7ffffff4: 25fffff4 25fffff8 25fffffc\n"}},
  };
  for (auto const &row : rows) {
    Printer p;
    Stack stack(0x7ff00000, 0x7fffffff);
    stack.in_region = row.in_region;
    stack.broken = row.broken;
    Rilo::report_stack(p, stack, row.sp);
    EXPECT_EQ(row.want, p.lines) << row.what;
    EXPECT_TRUE(stack.unresolved_reads.empty()) << row.what;
  }
}

// The address prints in hexadecimal without a prefix, the error code as a signed decimal number.
TEST(FaultReport, BacktraceStepLines)
{
  Printer p;
  Rilo::report_no_backtrace(p);
  Rilo::report_backtrace_refused(p, 0x5c3, -1002);
  Lines const want{"No backtrace service available!\n",
                   "Backtrace at 5c3 could not be requested: -1002\n"};
  EXPECT_EQ(want, p.lines);
}

}
