// The i.MX UART driver against a fake register block, and the register
// blocks' addressing and access widths over host memory.

#include <gtest/gtest.h>

#include <cstring>

#include "fake_register_block.h"
#include "kern/arm/uart_imx.h"
#include "kern/register_block.h"

namespace {

using Reg = Uart_imx::Reg;
using Access = Fake_register_block::Access;

// The driver tests run Uart_imx on a fake block that logs writes in order and counts reads, so
// they pin down the exact register traffic as well as the results. Status bits read as whatever a
// test puts into regs.values, and as 0 otherwise. The Register_block tests drop the fake and run
// the real blocks over a host buffer, checking where each access lands and how wide it is.
constexpr Unsigned32 Board_ref_clock_hz = 40000000;

class Uart_imx_test : public testing::Test
{
protected:
  // The writes of startup are dropped here so that each test compares just its own. If startup
  // fails, the fatal assertion keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(uart.startup(&regs)); regs.writes.clear(); }

  Fake_register_block regs;
  Uart_imx uart{3, Board_ref_clock_hz};
};

TEST(Uart_imx_startup, RegisterSequenceForEachClockPreset)
{
  struct Case { Unsigned8 preset; Mword ubir, ubmr; };
  Case const cases[] = {
    {0, 836, 9999}, {1, 15, 434}, {2, 15, 288}, {3, 15, 347}, {4, 15, 104}, {5, 15, 108},
  };
  std::vector<Access> const common = {
    {Reg::UCR1, 0x0001}, {Reg::UCR2, 0x4027}, {Reg::UCR3, 0x0004},
    {Reg::UCR4, 0x8000}, {Reg::UFCR, 0x2201},
  };
  for (auto const &c : cases)
    {
      Fake_register_block regs;
      Uart_imx uart(c.preset, Board_ref_clock_hz);
      EXPECT_TRUE(uart.startup(&regs));
      // The whole log is compared, so order counts: UBIR comes before UBMR, and both come before
      // the control registers.
      std::vector<Access> expected = {{Reg::UBIR, c.ubir}, {Reg::UBMR, c.ubmr}};
      expected.insert(expected.end(), common.begin(), common.end());
      EXPECT_EQ(regs.writes, expected) << unsigned(c.preset);
    }

  // A preset beyond the table leaves the baud registers alone.
  Fake_register_block regs;
  // Presets 0 to 5 are in the table, so 6 is the first one past its end.
  Uart_imx uart(6, Board_ref_clock_hz);
  EXPECT_TRUE(uart.startup(&regs));
  EXPECT_EQ(regs.writes, common);
}

TEST_F(Uart_imx_test, BlockingWriteWaitsForReadyAndCompletion)
{
  regs.values[Reg::USR1] = Uart_imx::Usr1_tx_ready;
  regs.values[Reg::USR2] = Uart_imx::Usr2_tx_complete;
  EXPECT_EQ(uart.write("ok", 2, true), 2);
  EXPECT_EQ(regs.writes, (std::vector<Access>{{Reg::UTXD, 'o'}, {Reg::UTXD, 'k'}}));
  // The fake's ready bit stays set, so each byte costs one USR1 read. Completion is polled once,
  // after the last byte.
  EXPECT_EQ(regs.reads[Reg::USR1], 2u);
  EXPECT_EQ(regs.reads[Reg::USR2], 1u);
}

TEST_F(Uart_imx_test, BytesAreSentUnsigned)
{
  regs.values[Reg::USR1] = Uart_imx::Usr1_tx_ready;
  regs.values[Reg::USR2] = Uart_imx::Usr2_tx_complete;
  // Where char is signed, 0xe9 is negative. Widened without a cast to unsigned it would reach the
  // log with all its high bits set.
  EXPECT_EQ(uart.write("\xe9", 1, true), 1);
  EXPECT_EQ(regs.writes, (std::vector<Access>{{Reg::UTXD, 0xe9}}));
}

TEST_F(Uart_imx_test, StuckTransmitterCostsBoundedReads)
{
  // Each byte waits its full bound, the end waits once more for completion.
  EXPECT_EQ(uart.write("ab", 2, true), 2);
  EXPECT_EQ(regs.reads[Reg::USR1], 2ul * Uart_imx::Max_status_reads);
  EXPECT_EQ(regs.reads[Reg::USR2], 1ul * Uart_imx::Max_status_reads);
  EXPECT_EQ(regs.writes.size(), 2u);
}

TEST_F(Uart_imx_test, NonBlockingWriteOnNeverReadyTransmitterTakesNothing)
{
  // One look at USR1 is enough to give up. The result counts the bytes taken, so a caller can tell
  // that none went out, and there is no completion wait.
  EXPECT_EQ(uart.write("0123456789", 10, false), 0);
  EXPECT_EQ(regs.reads[Reg::USR1], 1u);
  EXPECT_EQ(regs.reads[Reg::USR2], 0u);
  EXPECT_TRUE(regs.writes.empty());
}

TEST_F(Uart_imx_test, NonBlockingWriteWithReadyTransmitterTakesAll)
{
  regs.values[Reg::USR1] = Uart_imx::Usr1_tx_ready;
  EXPECT_EQ(uart.write("xyz", 3, false), 3);
  EXPECT_EQ(regs.writes.size(), 3u);
  EXPECT_EQ(regs.reads[Reg::USR2], 0u);
}

TEST_F(Uart_imx_test, Input)
{
  EXPECT_EQ(uart.char_avail(), 0);
  EXPECT_EQ(uart.get_char(false), -1);
  // While USR2 shows nothing received, the data register isn't touched.
  EXPECT_EQ(regs.reads[Reg::URXD], 0u);

  regs.values[Reg::USR2] = Uart_imx::Usr2_rx_ready;
  // Of 0x1fe just the low eight bits are returned, as 0xfe and not as a negative number, which
  // keeps data apart from the -1 for no input.
  regs.values[Reg::URXD] = 0x1fe;      // flag bits above the data byte
  EXPECT_EQ(uart.char_avail(), 1);
  EXPECT_EQ(uart.get_char(false), 0xfe);
  EXPECT_EQ(uart.get_char(true), 0xfe);
}

TEST_F(Uart_imx_test, IrqAckClearsOnlyASetStatusBit)
{
  uart.irq_ack();
  EXPECT_TRUE(regs.writes.empty());
  regs.values[Reg::USR1] = Uart_imx::Usr1_awake | Uart_imx::Usr1_tx_ready;
  uart.irq_ack();
  // The acknowledge writes the awake bit alone, 0x10, and not the whole value it read, so the
  // ready bit that was also set stays out of the write.
  EXPECT_EQ(regs.writes, (std::vector<Access>{{Reg::USR1, 0x10}}));
}

TEST_F(Uart_imx_test, ReceiveInterruptOnAndOff)
{
  // The driver changes single bits of what it reads, so writes must stick: switching off has to
  // find 0x8001 in UCR4 to get back to 0x8000. The bit 0x0400 that switching on added to UCR2 is
  // left set.
  regs.writes_stick = true;
  regs.values[Reg::UCR2] = 0x4027;
  regs.values[Reg::UCR4] = 0x8000;
  EXPECT_TRUE(uart.enable_rx_irq(true));
  EXPECT_EQ(regs.writes, (std::vector<Access>{{Reg::UCR2, 0x4427}, {Reg::UCR4, 0x8001}}));
  regs.writes.clear();
  EXPECT_TRUE(uart.enable_rx_irq(false));
  EXPECT_EQ(regs.writes, (std::vector<Access>{{Reg::UCR4, 0x8000}}));
}

TEST_F(Uart_imx_test, Shutdown)
{
  uart.shutdown();
  EXPECT_EQ(regs.writes, (std::vector<Access>{{Reg::UCR1, 0}}));
}

// The divider for the rate asked at the 40-MHz reference clock, UBMR
// written last; a rate out of reach or too far off is refused untouched.
TEST_F(Uart_imx_test, ChangeModeProgramsTheDividerOrRefuses)
{
  struct Case { Unsigned32 baud; int ubmr; };   // ubmr -1: refused
  // The quotient of clock and rate is rounded and UBMR holds one less: 40000000 / 9600 = 4166.7
  // rounds to 4167, so 4166 is written. A quotient below 16 is refused, and so is one whose UBMR
  // would not fit 16 bits. Rate 0 must be turned away before the division.
  Case const cases[] = {
    {115200, 346},      // 347.2: 115274 baud, +0.06 %
    {9600, 4166},
    {1200, 33332},
    {921600, 42},       // 43.4: 930232 baud, +0.9 %
    {2500000, 15},      // the smallest divider
    {611, 65465},       // near the largest divider
    {2424242, -1},      // 16.5 rounds to 17: -2.9 %
    {3000000, -1},      // below the smallest divider
    {610, -1},          // 65574: beyond the largest
    {0, -1},
    {0xffffffff, -1},
  };
  for (Case const &c : cases)
    {
      // One driver serves all rows, so the log is emptied to show that a refused rate writes
      // nothing at all.
      regs.writes.clear();
      EXPECT_EQ(uart.change_mode(3, c.baud), c.ubmr >= 0) << c.baud;
      std::vector<Access> expected;
      if (c.ubmr >= 0)
        expected = {{Reg::UBIR, 15}, {Reg::UBMR, Mword(c.ubmr)}};
      EXPECT_EQ(regs.writes, expected) << c.baud;
    }
}

// Host memory standing in for the device window.
struct Window
{
  // The alignment suits the 64-bit accesses of shift 3. The size leaves room beyond 0x2a0, the
  // highest offset checked below.
  alignas(8) unsigned char bytes[0x800] = {};
  Address base() const { return reinterpret_cast<Address>(bytes); }
  Unsigned32 word(size_t off) const { Unsigned32 v; std::memcpy(&v, bytes + off, 4); return v; }
};

TEST(Register_block, ShiftTwoPutsUcr1FourTimesFurther)
{
  Window w;
  Register_block *rb = register_block_construct(w.base(), 2);
  EXPECT_EQ(rb, register_block_current());
  EXPECT_EQ(rb->shift(), 2u);
  Uart_imx uart(3, Board_ref_clock_hz);
  uart.startup(rb);
  // UCR1 is register 0x80, and 0x80 << 2 = 0x200. The last check shows that the unshifted offset
  // 0x80 stayed untouched.
  EXPECT_EQ(w.word(0x200), 0x0001u);   // UCR1
  EXPECT_EQ(w.word(0x210), 0x4027u);   // UCR2
  EXPECT_EQ(w.word(0x240), 0x2201u);   // UFCR
  EXPECT_EQ(w.word(0x290), 15u);       // UBIR
  EXPECT_EQ(w.word(0x2a0), 347u);      // UBMR
  EXPECT_EQ(w.word(0x80), 0u);
}

TEST(Register_block, AccessWidthsOfEachVariant)
{
  struct Case
  {
    unsigned shift;
    size_t reg_offset_of_2;            // where register 2 lies
    size_t bytes_written_by_write8;    // how wide a write8 stores
  };
  // Register 2 lies at 2 << shift and one access covers 1 << shift bytes, so shift 3 gives offset
  // 16 and a width of 8.
  Case const cases[] = { {0, 2, 1}, {1, 4, 2}, {2, 8, 4}, {3, 16, 8} };
  for (auto const &c : cases)
    {
      Window w;
      // The fill pattern makes a store that is too wide, or one byte off, show up in the
      // neighbouring bytes.
      std::memset(w.bytes, 0xaa, sizeof(w.bytes));
      Register_block *rb = register_block_construct(w.base(), c.shift);
      rb->write8(2, 0x1234);
      // write8 cuts 0x1234 to 0x34 and then stores it at full bus width, so the remaining bytes of
      // the register become 0. The low byte comes first, as on a little-endian host.
      EXPECT_EQ(w.bytes[c.reg_offset_of_2], 0x34) << c.shift;
      for (size_t i = 1; i < c.bytes_written_by_write8; ++i)
        EXPECT_EQ(w.bytes[c.reg_offset_of_2 + i], 0) << c.shift << " byte " << i;
      EXPECT_EQ(w.bytes[c.reg_offset_of_2 + c.bytes_written_by_write8], 0xaa) << c.shift;
      EXPECT_EQ(w.bytes[c.reg_offset_of_2 - 1], 0xaa) << c.shift;

      rb->write32(2, 0x89abcdef);
      Mword const expected32 = c.shift == 0 || c.shift >= 2 ? 0x89abcdef
                                                           : 0xcdef;  // 16-bit bus keeps the low half
      EXPECT_EQ(rb->read32(2), expected32) << c.shift;
      EXPECT_EQ(rb->read16(2), 0xcdefu) << c.shift;
      EXPECT_EQ(rb->read8(2), 0xefu) << c.shift;
    }
}

TEST(Register_block, SixtyFourBitStoreClearsTheHighWord)
{
  Window w;
  std::memset(w.bytes, 0xff, sizeof(w.bytes));
  Register_block *rb = register_block_construct(w.base(), 3);
  // Register 1 lies at byte 8. The store is eight bytes wide, so the word at 12 changes from all
  // ones to 0.
  rb->write32(1, 0x11223344);
  EXPECT_EQ(w.word(8), 0x11223344u);
  EXPECT_EQ(w.word(12), 0u);
  EXPECT_EQ(rb->read32(1), 0x11223344u);
}

}
