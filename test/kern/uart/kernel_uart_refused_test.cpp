// Kernel_uart::init with options the driver refuses: the failure is printed,
// the console is marked failed and its filter stays out of the kernel console.

#include <gtest/gtest.h>

#include "fake_board.h"
#include "kern/kernel_console.h"
#include "kern/kernel_uart.h"
#include "kernel_shim.h"

namespace {

using namespace Koptions;

TEST(Kernel_uart_init, NoSerialOptionBuildsNothing)
{
  Fake_board::reset();
  Fake_board::options.flags = F_noserial;
  Fake_board::options.uart.access_type = Uart_access_io_port;
  EXPECT_FALSE(Kernel_uart::init(1));
  EXPECT_TRUE(Kernel_uart::init(0));
  EXPECT_THROW(kernel_uart_object(), Kernel_assertion);
}

TEST(Kernel_uart_init, RefusedOptionsLeaveAFailedConsoleUnregistered)
{
  Fake_board::reset();
  Fake_board::options.uart.access_type = Uart_access_mmio;   // but no base address
  Kernel_console::init();

  testing::internal::CaptureStdout();
  EXPECT_TRUE(Kernel_uart::init(1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Comport/base 0x0003 is not accepted by the uart driver!\n");

  EXPECT_EQ(kernel_uart_object()->state(), Mword(Console::Failed));
  EXPECT_EQ(kernel_console()->nr_consoles(), 0u);
}

}
