// The i.MX7D: two Cortex-A7 in one cluster, the GIC at 0x31000000. The
// second core is off at reset; the firmware's power-state calls start it
// (on QEMU's board the system reset controller's core-enable registers do
// nothing, the emulator answers the calls itself).

#include "kern/uart.h"
#include "kern/arm/board.h"
#include "kern/arm/psci.h"

namespace Board {

Unsigned64 const gicd_phys = 0x31001000;
Unsigned64 const gicc_phys = 0x31002000;
Unsigned64 const gich_phys = 0x31004000;
Unsigned64 const gicv_phys = 0x31006000;
Unsigned64 const wdog1_phys = 0x30280000;

namespace {
// A Cortex-A7 cluster holds at most four cores, numbered 0 to 3 in
// MPIDR's lowest affinity field; core 0 is the boot CPU.
enum : Mword { Max_cores = 4 };
}

// Asks for every core of the cluster until the firmware knows no more.
unsigned start_app_cpus(Mword entry_phys)
{
  unsigned started = 0;
  for (Mword core = 1; core < Max_cores; ++core)
    {
      int r = Psci::cpu_on(core, entry_phys, 0);
      if (r == Psci::Invalid_parameters)
        break;
      if (r == Psci::Success)
        ++started;
    }
  return started;
}

}

// UART1.
Unsigned64 const uart_platform_phys = 0x30860000;
