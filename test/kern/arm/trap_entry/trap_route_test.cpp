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

namespace {

TEST(Abort_kind, fault_status_and_class)
{
  EXPECT_EQ(abort_kind((0x24u << 26) | 0x21), Abort_kind::Alignment);
  // An instruction abort has no alignment fault of its own: a page fault.
  EXPECT_EQ(abort_kind((0x20u << 26) | 0x21), Abort_kind::Page_fault);
  EXPECT_EQ(abort_kind((0x24u << 26) | 0x22), Abort_kind::Debug_event);
  EXPECT_EQ(abort_kind((0x20u << 26) | 0x22), Abort_kind::Debug_event);
  EXPECT_EQ(abort_kind((0x24u << 26) | 0x47), Abort_kind::Page_fault);   // write, translation L3
  EXPECT_EQ(abort_kind((0x20u << 26) | 0x0f), Abort_kind::Page_fault);   // permission L3
}

TEST(Root_pager_mapping, only_a_mapping_the_fault_made_resolves_it)
{
  EXPECT_TRUE(root_pager_mapping_resolves(0));    // new
  EXPECT_TRUE(root_pager_mapping_resolves(2));    // rights or type upgraded
  // Each of these would fault again at once, for ever: another mapping in
  // the way (the 2-MiB block of the UTCB and the kernel's user pages), and
  // the same mapping standing already (the fault was of another kind).
  EXPECT_FALSE(root_pager_mapping_resolves(1));
  EXPECT_FALSE(root_pager_mapping_resolves(4));
  EXPECT_FALSE(root_pager_mapping_resolves(3));   // no memory for a table
}

struct Svc_case
{
  Mword nr, r7, r2;
  Slow_svc action;
};

class Slow_svc_test : public ::testing::TestWithParam<Svc_case> {};

TEST_P(Slow_svc_test, decides)
{
  Svc_case const c = GetParam();
  EXPECT_EQ(slow_svc_action(c.nr, c.r7, c.r2), c.action);
}

INSTANTIATE_TEST_SUITE_P(Calls, Slow_svc_test, ::testing::Values(
  Svc_case{ 2, 0xf0002, 0, Slow_svc::Flush_range },
  Svc_case{ 0xffffffff, 0xf0002, 0, Slow_svc::Flush_range },
  Svc_case{ 2, 0xf0002, 1, Slow_svc::Skip },
  Svc_case{ 2, 0xf0001, 0, Slow_svc::Exception },
  Svc_case{ 2, 0, 0, Slow_svc::Exception },
  // An alien thread's real system calls are never taken for the flush call.
  Svc_case{ 0, 0xf0002, 0, Slow_svc::Exception },
  Svc_case{ 1, 0xf0002, 0, Slow_svc::Exception }));

}

namespace {

// The method of entry sits in DBGDSCR bits 2..5.
Mword dscr(Mword moe) { return (moe << 2) | 0x03000001; }

TEST(Debug_event_syndrome, by_method_of_entry)
{
  Mword const data_abort = (0x24u << 26) | (1u << 25) | 0x100 | 0x40 | 0x22;
  EXPECT_EQ(debug_event_syndrome(dscr(1), data_abort), 0xc2000022u);
  // Watchpoints keep the access's cache-maintenance and write bits.
  EXPECT_EQ(debug_event_syndrome(dscr(2), data_abort), 0xd2000162u);
  EXPECT_EQ(debug_event_syndrome(dscr(10), (0x24u << 26) | 0x22), 0xd2000022u);
  // BKPT keeps the instruction length: 4 in ARM state, 2 in Thumb.
  EXPECT_EQ(debug_event_syndrome(dscr(3), (0x20u << 26) | (1u << 25) | 0x22), 0xe2000000u);
  EXPECT_EQ(debug_event_syndrome(dscr(3), (0x20u << 26) | 0x22), 0xe0000000u);
  EXPECT_EQ(debug_event_syndrome(dscr(5), data_abort), 0xea000022u);
}

TEST(Debug_event_syndrome, other_methods_are_the_debuggers)
{
  for (Mword moe : { 0u, 4u, 6u, 7u, 8u, 9u, 11u, 15u })
    EXPECT_EQ(debug_event_syndrome(dscr(moe), (0x20u << 26) | 0x22), 0u) << moe;
}

}
