// The page-size list and the fit table. The list is global: the cases
// register the boot's orders first and check what follows.

#include "kern/mem_space.h"

#include <gtest/gtest.h>

#include "kernel_shim.h"

namespace {

// The boot's registration: 4 KiB, 2 MiB, 1 GiB.
void register_boot_orders()
{
  static bool done;
  if (done)
    return;
  done = true;
  Mem_space::register_page_order(12);
  Mem_space::register_page_order(21);
  Mem_space::register_page_order(30);
}

TEST(Page_order, FitTableAfterTheBootsOrders)
{
  register_boot_orders();
  Page_order const *fit = Mem_space::page_order_fit_table();
  for (unsigned i = 0; i <= 64; ++i)
    {
      Page_order expected = i < 12 ? 0 : i < 21 ? 12 : i < 30 ? 21 : 30;
      EXPECT_EQ(fit[i], expected) << "order " << i;
    }
}

TEST(Page_order, AnOrderAlreadyThereIsIgnoredAndAFourthFits)
{
  register_boot_orders();
  Mem_space::register_page_order(21);
  // A fourth order fits: the list holds up to four.
  Mem_space::register_page_order(16);
  Page_order const *fit = Mem_space::page_order_fit_table();
  EXPECT_EQ(fit[15], 12u);
  EXPECT_EQ(fit[16], 16u);
  EXPECT_EQ(fit[20], 16u);
  EXPECT_EQ(fit[21], 21u);
  EXPECT_EQ(fit[64], 30u);

  try
    {
      Mem_space::register_page_order(25);
      FAIL() << "a fifth order was accepted";
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "_num_glbl_page_sizes + 1 < Max_num_global_page_sizes");
    }

  Mem_space::finish_page_orders();
  try
    {
      Mem_space::register_page_order(13);
      FAIL() << "an order was accepted after the list was closed";
    }
  catch (Kernel_assertion const &a)
    {
      EXPECT_EQ(a.expr, "!_glbl_page_sizes_finished");
    }
}

}
