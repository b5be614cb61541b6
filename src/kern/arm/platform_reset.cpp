// Board reset through the i.MX watchdog WDOG1.

#include "kern/platform.h"
#include "kern/kmem_mmio.h"
#include "kern/arm/board.h"
#include "kern/arm/sysreg.h"

namespace {

enum Wcr_bits : Unsigned16
{
  Wcr_wde = 1u << 2,        // watchdog enable
  Wcr_srs = 1u << 4,        // software reset signal, active low
  Wcr_keep = 0xef,          // everything but SRS and the timeout field
};

}

void platform_reset()
{
  Address wdog = Kmem::mmio_remap(Board::wdog1_phys, 0x1000);
  if (wdog)
    {
      auto wcr = reinterpret_cast<Unsigned16 volatile *>(wdog);
      // Enabled, software reset asserted, timeout cleared: resets at once.
      *wcr = Unsigned16((*wcr & Wcr_keep) | Wcr_wde);
    }
  for (;;)
    Sysreg::wfe();
}
