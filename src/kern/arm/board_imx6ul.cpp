// The i.MX6UL: one Cortex-A7, its GIC in the core's private region at
// 0x00a00000.

#include "kern/uart.h"
#include "kern/arm/board.h"

namespace Board {

Unsigned64 const gicd_phys = 0x00a01000;
Unsigned64 const gicc_phys = 0x00a02000;
Unsigned64 const gich_phys = 0x00a04000;
Unsigned64 const gicv_phys = 0x00a06000;
Unsigned64 const wdog1_phys = 0x020bc000;

// One CPU: there is nothing to start.
unsigned start_app_cpus(Mword)
{
  return 0;
}

}

// UART1.
Unsigned64 const uart_platform_phys = 0x02020000;
