// The kernel console: built once, then the C library writes to it.

#include <gtest/gtest.h>

#include "fake_console.h"
#include "kern/console_backend.h"
#include "kern/kernel_console.h"
#include "kernel_shim.h"

namespace {

TEST(Kernel_console, BuiltOnceThenBacksTheCLibrary)
{
  EXPECT_EQ(kernel_console_if_constructed(), nullptr);
  try
    {
      kernel_console();
      ADD_FAILURE() << "no assertion";
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "_constructed");
    }

  Kernel_console::init();
  ASSERT_NE(kernel_console_if_constructed(), nullptr);
  EXPECT_EQ(kernel_console()->state(), 3u);

  Fake_console uart;
  EXPECT_TRUE(kernel_console()->register_console(&uart, 0));
  EXPECT_TRUE(console_backend_write("k\n", 2));
  EXPECT_EQ(uart.output(), "k\r\n");

  // Blocking reads wait until a character arrives; this one is there.
  uart.type("z");
  EXPECT_EQ(kernel_console()->getchar(true), 'z');
  EXPECT_EQ(kernel_console()->getchar(false), -1);

  try
    {
      Kernel_console::init();
      ADD_FAILURE() << "no assertion";
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "!_constructed");
    }
  console_backend_set(nullptr);
}

}
