// Kernel_uart::init: the boot phase, the filter in front of the UART, the
// registration with the kernel console and the power-management hooks.

#include <gtest/gtest.h>

#include <cstring>

#include "fake_board.h"
#include "kern/arm/uart_imx.h"
#include "kern/filter_console.h"
#include "kern/kernel_console.h"
#include "kern/kernel_uart.h"
#include "kernel_shim.h"

namespace {

using namespace Koptions;

// One test takes a single Kernel_uart through its life: turned away in phase 0, built in phase 1,
// then suspended and resumed. The object exists once per process, so the order of the steps
// matters and a second init must assert. What the driver did to the hardware is read back from the
// fake device page by register offset.
Unsigned32 device_word(size_t off)
{
  Unsigned32 v;
  std::memcpy(&v, Fake_board::device_page + off, 4);
  return v;
}

TEST(Kernel_uart_init, MemoryMappedUartStartsInPhaseOneBehindTheFilter)
{
  Fake_board::reset();
  Fake_board::options.flags = F_uart_base;
  Fake_board::options.uart.access_type = Uart_access_mmio;
  Fake_board::options.uart.base_address = 0x02020000;
  Kernel_console::init();

  // In phase 0 a memory-mapped UART is turned away before anything is built, so asking for the
  // object still asserts and the console list stays empty.
  EXPECT_FALSE(Kernel_uart::init(0));
  EXPECT_THROW(kernel_uart_object(), Kernel_assertion);
  EXPECT_EQ(kernel_console()->nr_consoles(), 0u);

  EXPECT_TRUE(Kernel_uart::init(1));
  Kernel_uart *uart = kernel_uart_object();
  EXPECT_EQ(uart->state(), 3u);
  EXPECT_EQ(Pm_object::first(), static_cast<Pm_object *>(uart));
  EXPECT_EQ(Pm_object::first()->next(), nullptr);

  ASSERT_EQ(kernel_console()->nr_consoles(), 1u);
  Console *filter = kernel_console()->console(0);
  EXPECT_NE(filter, static_cast<Console *>(uart));
  EXPECT_EQ(filter->state(), 3u);
  EXPECT_EQ(filter->get_attributes(), 0xbu);

  try
    {
      Kernel_uart::init(1);
      ADD_FAILURE() << "second init";
    }
  catch (Kernel_assertion const &a)
    {
      // Comparing the expression makes sure that it was the guard against double construction that
      // fired and not some other assertion.
      EXPECT_EQ(a.expr, "!_constructed");
    }

  // Suspend turns the console and its receive interrupt off, resume back on.
  uart->enable_rx_irq();
  EXPECT_EQ(device_word(Uart_imx::UCR4) & Uart_imx::Ucr4_rx_ready_irq, 1u);
  uart->pm_on_suspend(0);
  EXPECT_EQ(uart->state(), 0u);
  EXPECT_EQ(device_word(Uart_imx::UCR4) & Uart_imx::Ucr4_rx_ready_irq, 0u);
  // Wiping the page plays a device that lost its registers, so the values found after resume must
  // have been written by resume itself.
  std::memset(Fake_board::device_page, 0, sizeof(Fake_board::device_page));
  uart->pm_on_resume(0);
  EXPECT_EQ(uart->state(), 3u);
  EXPECT_EQ(device_word(Uart_imx::UCR1), 1u);
  EXPECT_EQ(device_word(Uart_imx::UCR4) & Uart_imx::Ucr4_rx_ready_irq, 1u);
  EXPECT_EQ(Fake_board::remaps.size(), 1u);

  EXPECT_THROW(uart->pm_on_suspend(1), Kernel_assertion);
}

}
