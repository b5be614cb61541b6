// The route of each exception class of a trap from a lower mode.

#include <gtest/gtest.h>

#include "kern/arm/trap_route.h"

namespace {

struct Route_case
{
  Mword ec;
  Trap_route route;
};

using R = Trap_route;

class Trap_route_test : public ::testing::TestWithParam<Route_case> {};

TEST_P(Trap_route_test, class_decides_whatever_the_syndrome_bits)
{
  Route_case const c = GetParam();
  EXPECT_EQ(trap_route(c.ec << 26), c.route);
  EXPECT_EQ(trap_route((c.ec << 26) | 0x3ffffff), c.route);
}

INSTANTIATE_TEST_SUITE_P(Classes, Trap_route_test, ::testing::Values(
  Route_case{ 0x00, R::Undefined },
  Route_case{ 0x07, R::Fpu_access },
  Route_case{ 0x11, R::Syscall }, Route_case{ 0x12, R::Syscall },
  Route_case{ 0x15, R::Syscall }, Route_case{ 0x16, R::Syscall },
  Route_case{ 0x20, R::Prefetch_abort },
  Route_case{ 0x24, R::Data_abort },
  // Neighbours of the served classes and everything above the table.
  Route_case{ 0x01, R::Exception }, Route_case{ 0x06, R::Exception },
  Route_case{ 0x08, R::Exception }, Route_case{ 0x10, R::Exception },
  Route_case{ 0x13, R::Exception }, Route_case{ 0x14, R::Exception },
  Route_case{ 0x17, R::Exception }, Route_case{ 0x1f, R::Exception },
  Route_case{ 0x21, R::Exception }, Route_case{ 0x23, R::Exception },
  Route_case{ 0x25, R::Exception }, Route_case{ 0x3f, R::Exception }));

TEST(Trap_route, every_unserved_class_goes_to_the_exception_handler)
{
  unsigned served = 0;
  for (Mword ec = 0; ec < 64; ++ec)
    if (trap_route(ec << 26) != R::Exception)
      ++served;
  EXPECT_EQ(served, 8u);
}

}
