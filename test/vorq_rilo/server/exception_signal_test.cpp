// Every exception class the kernel can report, and the signal it becomes.

#include <gtest/gtest.h>

#include "exception_signal.h"

namespace {

using Rilo::Exception_signal;

// The class is the top six bits of the error word, hence 64 values shifted by 26, each tried with
// the lower bits clear and set.
TEST(ExceptionSignal, EveryClass)
{
  // Two different addresses show which one is reported: class 0 must give the program counter, the
  // memory faults the fault address.
  std::uint32_t const pc = 0x10420, pfa = 0x2345;
  for (std::uint32_t cls = 0; cls < 64; ++cls) {
    // The low bits of the error word (syndrome) never change the answer.
    for (std::uint32_t low : {0u, 0x3ffffffu}) {
      Exception_signal const s = Rilo::exception_signal(cls << 26 | low, pc, pfa);
      switch (cls) {
      case 0x00:
        EXPECT_EQ(Exception_signal::Signal, s.kind);
        EXPECT_EQ(4, s.signo);
        EXPECT_EQ(1, s.code);
        EXPECT_EQ(pc, s.addr);
        break;
      case 0x20: case 0x21: case 0x24: case 0x25:
        EXPECT_EQ(Exception_signal::Signal, s.kind) << cls;
        EXPECT_EQ(11, s.signo);
        EXPECT_EQ(2, s.code);
        EXPECT_EQ(pfa, s.addr);
        break;
      case 0x22:
        EXPECT_EQ(Exception_signal::Signal, s.kind);
        EXPECT_EQ(7, s.signo);
        EXPECT_EQ(1, s.code);
        EXPECT_EQ(pfa, s.addr);
        break;
      case 0x3e:
        EXPECT_EQ(Exception_signal::Interrupt, s.kind);
        break;
      default:
        EXPECT_EQ(Exception_signal::Unhandled, s.kind) << "class " << cls;
      }
    }
  }
}

// Address 0 is a valid fault address here. It must arrive as an ordinary signal 11 and not be
// taken for a missing address.
TEST(ExceptionSignal, NullPointerReadKeepsAddressZero)
{
  Exception_signal const s = Rilo::exception_signal(0x24u << 26 | 0x7, 0x10420, 0);
  EXPECT_EQ(Exception_signal::Signal, s.kind);
  EXPECT_EQ(11, s.signo);
  EXPECT_EQ(0u, s.addr);
}

}
