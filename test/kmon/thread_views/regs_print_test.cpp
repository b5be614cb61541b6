// The register and UTCB printers of the thread views over made-up words.

#include <gtest/gtest.h>

#include <string>

#include "kern/arm/entry_frame.h"
#include "kern/arm/trap_state.h"
#include "kmon/regs_print.h"
#include "printed.h"

namespace {

// Captures what the register and UTCB printers write to stdout and compares it with fixed text.
// The input words are chosen so that a value tells which register or index it came from, which
// exposes a swapped or shifted field. Long outputs are checked by their start and by the passages
// where the layout changes.
TEST(Regs_print, GeneralRegistersFourALineWithR12LeftOpen)
{
  Mword r[13];
  for (unsigned i = 0; i < 13; ++i)
    r[i] = 0x100 + i;
  // The r12 line ends in a blank without a newline, so a caller can put further registers on it.
  EXPECT_EQ(printed([&] { print_gprs(r); }),
            " r0 00000100 00000101 00000102 00000103\n"
            " r4 00000104 00000105 00000106 00000107\n"
            " r8 00000108 00000109 0000010a 0000010b\n"
            "r12 0000010c ");
}

TEST(Regs_print, EntryRegistersNameTheModeTheCpuCameFrom)
{
  Trap_state ts = {};
  ts.usp = 0xbeef0000;
  ts.ulr = 0x1234;
  ts.km_lr = 0xf0001000;
  ts.pc = 0xf0002000;
  struct Case
  {
    Mword psr;
    char const *mode;
    bool kernel;
  } const cases[] = {
    { 0x600001da, "kernel", true },   // HYP
    { 0x60000010, "user", false },
    { 0x600001d3, "user", false },    // a guest's kernel
  };
  for (Case const &c : cases)
    {
      ts.psr = c.psr;
      // From kernel mode, the stack pointer is the address just past the trap state and the link
      // register is km_lr; otherwise usp and ulr are printed. The mode bits decide: 0x1a is HYP,
      // while 0x10 and 0x13 both count as user.
      std::string const out = printed([&] { print_entry_regs(&ts, 0x11, 0x22); });
      EXPECT_EQ(out.rfind(std::string("Regs (before debug entry from ") + c.mode + " mode):\n", 0), 0u) << out;
      char tail[160];
      snprintf(tail, sizeof(tail), "%08lx %08lx \033[36;1mf0002000\033[m\npsr=%08lx tpidr: urw=00000011 uro=00000022\n",
               c.kernel ? (unsigned long)reinterpret_cast<Mword>(&ts + 1) : 0xbeef0000ul,
               c.kernel ? 0xf0001000ul : 0x1234ul, (unsigned long)c.psr);
      EXPECT_NE(out.find(tail), std::string::npos) << out;
    }
}

TEST(Regs_print, UserRegistersFromTheEntryFrame)
{
  Entry_frame f = {};
  f.r[0] = 7;
  f.usp = 0xb000;
  f.km_lr = 1;
  f.pc = 0x10074;
  f.psr = 0x10;
  std::string const out = printed([&] { print_user_regs(&f); });
  EXPECT_EQ(out.rfind("PC=\033[33;1m00010074\033[m USP=0000b000\n r0 00000007 ", 0), 0u) << out;
  // The open r12 line is completed with km_lr, pc and psr, in that order.
  EXPECT_NE(out.find("r12 00000000 00000001 00010074 00000010\n"), std::string::npos) << out;
}

TEST(Regs_print, TheUtcbByItsWords)
{
  Mword u[128];
  for (unsigned i = 0; i < 128; ++i)
    u[i] = i;
  std::string const out = printed([&] { print_utcb(u, "|\n"); });
  EXPECT_EQ(out.rfind("Values:|\n 0:               0  1:               1  2:               2  3:               3|\n", 0),
            0u) << out;
  // The 63 message registers end their last line after MR 62.
  EXPECT_NE(out.find("62:              3e|\nReserved:                  3f|\nBuffers: dsc=              40|\n"
                     " 0:              41"),
            std::string::npos) << out;
  // The free marker, word 0x7c, is printed ahead of the error word 0x7b, so the output does not
  // follow memory order here.
  EXPECT_NE(out.find("57:              7a|\nFree marker: 0000007c|\nError:                     7b|\n"
                     "User values:               7d               7e               7f|\n"),
            std::string::npos) << out;
}

}
