// Kernel_uart::setup and uart_create_driver over the combinations of the
// boot loader's UART options.

#include <gtest/gtest.h>

#include <cstring>

#include "fake_board.h"
#include "kern/arm/uart_imx.h"
#include "kern/kernel_uart.h"
#include "kern/register_block.h"
#include "kern/uart.h"
#include "kernel_shim.h"

namespace {

using namespace Koptions;

// Each test fills the fake boot options, runs setup on a fresh console and looks for the outcome
// in the printed text, the console's state and the words left in the device page. Refused options
// print a message and mark the console failed, while fatal ones panic, which arrives here as an
// exception. The options, the remap log, the device page and uart_driver are globals shared by the
// tests, so SetUp resets them before each one.
class Kernel_uart_setup : public testing::Test
{
protected:
  void SetUp() override { Fake_board::reset(); uart_driver = nullptr; }

  // Runs setup and returns what it printed.
  std::string run_setup()
  {
    testing::internal::CaptureStdout();
    try
      {
        console.setup(false);
      }
    catch (...)
      {
        // The capture has to end before the exception leaves, because gtest allows one stdout
        // capture at a time and FatalOptions calls this again after each panic.
        testing::internal::GetCapturedStdout();
        throw;
      }
    return testing::internal::GetCapturedStdout();
  }

  // The register word the driver wrote at byte offset off of the device page.
  Unsigned32 device_word(size_t off) const
  {
    Unsigned32 v;
    // Copying the bytes avoids reading an unsigned char array through an Unsigned32 pointer, which
    // the aliasing rules forbid.
    std::memcpy(&v, Fake_board::device_page + off, 4);
    return v;
  }

  void mmio_options(Unsigned64 base, Unsigned8 shift)
  {
    Fake_board::options.flags = F_uart_base | F_uart_baud | F_uart_irq;
    Fake_board::options.uart.access_type = Uart_access_mmio;
    Fake_board::options.uart.base_address = base;
    Fake_board::options.uart.reg_shift = shift;
    Fake_board::options.uart.baud = 115200;
    Fake_board::options.uart.irqno = 58;
  }

  Kernel_uart console;
};

TEST_F(Kernel_uart_setup, NoFlagsWithMemoryAccessIsRefusedAndMarkedFailed)
{
  Fake_board::options.uart.access_type = Uart_access_mmio;
  // Without F_uart_base the message shows 0x0003, not the zero that reset left in base_address.
  EXPECT_EQ(run_setup(), "Comport/base 0x0003 is not accepted by the uart driver!\n");
  EXPECT_EQ(console.state(), Mword(Console::Failed));
  EXPECT_EQ(console.irq(), -1);
  EXPECT_TRUE(Fake_board::remaps.empty());
  EXPECT_EQ(uart_driver, nullptr);
}

TEST_F(Kernel_uart_setup, UnknownAccessTypeWithBaseIsRefused)
{
  mmio_options(0x02020000, 0);
  Fake_board::options.uart.access_type = 7;
  EXPECT_EQ(run_setup(), "Comport/base 0x2020000 is not accepted by the uart driver!\n");
  EXPECT_TRUE(console.failed());
}

TEST_F(Kernel_uart_setup, PlatformUartWithoutBaseUsesUart1)
{
  Fake_board::options.uart.access_type = Uart_access_platform;
  EXPECT_EQ(run_setup(), "");
  ASSERT_EQ(Fake_board::remaps.size(), 1u);
  // With no base given, the address comes from uart_platform_phys, which the fake board defines.
  EXPECT_EQ(Fake_board::remaps[0].phys, 0x02020000u);
  EXPECT_EQ(console.state(), 3u);
  EXPECT_EQ(console.irq(), -1);
  EXPECT_EQ(register_block_current()->shift(), 0u);
  EXPECT_EQ(device_word(Uart_imx::UCR1), 0x0001u);
  EXPECT_EQ(device_word(Uart_imx::UCR2), 0x4027u);
}

TEST_F(Kernel_uart_setup, MemoryMappedUartAtTheGivenBase)
{
  mmio_options(0x021e8000, 0);
  EXPECT_EQ(run_setup(), "");
  ASSERT_EQ(Fake_board::remaps.size(), 1u);
  EXPECT_EQ(Fake_board::remaps[0].phys, 0x021e8000u);
  EXPECT_EQ(Fake_board::remaps[0].size, 0x1000u);
  EXPECT_EQ(console.state(), 3u);
  EXPECT_EQ(console.irq(), 58);
  EXPECT_NE(uart_driver, nullptr);
  EXPECT_EQ(device_word(Uart_imx::UFCR), 0x2201u);
}

TEST_F(Kernel_uart_setup, BaseInsideThePageKeepsItsOffset)
{
  mmio_options(0x02020100, 2);
  EXPECT_EQ(run_setup(), "");
  // The base is split at the page boundary: 0x02020000 is mapped and the remaining 0x100 is added
  // to the mapped address. With shift 2, UCR1 then lies at 0x100 plus four times its register
  // number.
  EXPECT_EQ(Fake_board::remaps[0].phys, 0x02020000u);
  EXPECT_EQ(register_block_current()->base(),
            reinterpret_cast<Address>(Fake_board::device_page) + 0x100);
  EXPECT_EQ(device_word(0x100 + (Uart_imx::UCR1 << 2)), 1u);
}

TEST_F(Kernel_uart_setup, RefusedBaudRateIsReturnedForThePanicAfterRegistration)
{
  mmio_options(0x02020000, 0);
  Fake_board::options.uart.baud = 600;
  // The return value is the refused rate itself, or 0 once the rate is accepted. setup is called
  // directly because run_setup drops that value. The second call reads the options afresh, so the
  // corrected rate takes effect.
  EXPECT_EQ(console.setup(false), 600u);
  Fake_board::options.uart.baud = 115200;
  EXPECT_EQ(console.setup(true), 0u);
}

TEST_F(Kernel_uart_setup, ResumeReusesTheRegisterBlock)
{
  mmio_options(0x021e8000, 0);
  run_setup();
  Register_block *before = register_block_current();
  ::Uart *driver = uart_driver;
  // With the page cleared, a UCR1 of 1 afterwards proves that the second setup programmed the
  // device again, although it made no new mapping, block or driver.
  std::memset(Fake_board::device_page, 0, sizeof(Fake_board::device_page));
  console.setup(true);
  EXPECT_EQ(Fake_board::remaps.size(), 1u);
  EXPECT_EQ(register_block_current(), before);
  EXPECT_EQ(uart_driver, driver);
  EXPECT_EQ(device_word(Uart_imx::UCR1), 1u);
}

TEST_F(Kernel_uart_setup, FatalOptions)
{
  struct Case { char const *name; Unsigned8 access; Unsigned8 shift; bool remap_fails; char const *panic; };
  // Shifts 0 to 3 are the legal ones, so 4 is the first illegal value and 255 the largest that the
  // Unsigned8 field can hold. The last row has valid options but a mapping that returns 0.
  Case const cases[] = {
    {"I/O port", Uart_access_io_port, 0, false, "cannot use IO-Port based uart\n"},
    {"shift 4", Uart_access_mmio, 4, false, "UART: illegal reg shift value: 4"},
    {"shift 255", Uart_access_mmio, 255, false, "UART: illegal reg shift value: 255"},
    {"no mapping", Uart_access_mmio, 0, true, "Invalid register block"},
  };
  for (auto const &c : cases)
    {
      // The options and remap_fails are globals, so each row starts from a clean board. The
      // console itself is shared by all rows.
      Fake_board::reset();
      mmio_options(0x02020000, c.shift);
      Fake_board::options.uart.access_type = c.access;
      Fake_board::remap_fails = c.remap_fails;
      try
        {
          run_setup();
          ADD_FAILURE() << c.name << ": no panic";
        }
      catch (Kernel_panic const &p)
        {
          EXPECT_STREQ(p.what(), c.panic) << c.name;
        }
    }
}

TEST_F(Kernel_uart_setup, ConsoleWritesThroughTheDriverBlocking)
{
  Fake_board::options.uart.access_type = Uart_access_platform;
  run_setup();
  // Transmitter ready and complete, so the blocking waits end at once.
  Unsigned32 const usr1 = Uart_imx::Usr1_tx_ready, usr2 = Uart_imx::Usr2_tx_complete;
  std::memcpy(Fake_board::device_page + Uart_imx::USR1, &usr1, 4);
  std::memcpy(Fake_board::device_page + Uart_imx::USR2, &usr2, 4);
  EXPECT_EQ(console.write("hi", 2), 2);
  // The page is plain memory, so the second byte overwrites the first and just the 'i' can be
  // seen.
  EXPECT_EQ(device_word(Uart_imx::UTXD), Unsigned32('i'));
  EXPECT_EQ(console.getchar(false), -1);
  EXPECT_EQ(console.char_avail(), 0);
  EXPECT_EQ(console.get_attributes(), 0xbu);
}

}
