#include "kern/terminate.h"

#include "kern/platform.h"
#include "kern/arm/semihosting.h"
#include "kern/arm/sysreg.h"

void final_halt(int exit_code)
{
  if (reboot_armed)
    platform_reset();

#ifdef Q7_TEST_BUILD
  // Test builds end the emulator here, so a parked CPU is visible as a code.
  semihosting_exit(Semihosting_parked);
#endif
  for (;;)
    {
      Mword psr = Sysreg::read_cpsr();
      Sysreg::irq_fiq_disable();
      Sysreg::dsb();
      Sysreg::wfi();
      if (!(psr & (Sysreg::Psr_i | Sysreg::Psr_f)))
        Sysreg::irq_fiq_enable();
      Sysreg::yield();
    }
}
