// HPMN of the HYP debug configuration by performance-monitor version.

#include <gtest/gtest.h>

#include "kern/arm/hdcr.h"

namespace {

struct Hdcr_case
{
  Mword id_dfr0, hdcr, pmcr, expected;
};

Hdcr_case const cases[] = {
  {0x02010505, 0x00000004, 0x41072000, 0x00080f64},  // the board: version 2 keeps HDCR's 4
  {0x03010505, 0x00000004, 0x410f3000, 0x00080f66},  // version 3: PMCR.N = 6
  {0x04000000, 0x0000001f, 0x00001000, 0x00080f62},  // version 4: PMCR.N = 2
  {0x0f000000, 0x000000e3, 0x0000f800, 0x00080f63},  // no monitor: HDCR's field only
  {0x00000000, 0x00000007, 0x0000f800, 0x00080f67},  // version 0 keeps HDCR
  {0x01000000, 0xffffffff, 0x00000000, 0x00080f7f},
};

TEST(Hdcr, hpmn_by_monitor_version)
{
  for (auto const &c : cases)
    EXPECT_EQ(hdcr_value(c.id_dfr0, c.hdcr, c.pmcr), c.expected) << std::hex << c.id_dfr0;
}

}
