// The HYP register bank of the context switch: every context has its own
// HCR; a plain thread runs with the virtual counter at the physical one and
// the virtual timer off.

#include "kern/context.h"
#include "kern/task.h"
#include "kern/arm/vgic.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/timer_regs.h"

namespace {

enum : Mword
{
  Cntkctl_user_counters = 3,   // user code reads the physical and virtual counters
};

}

void Context::switch_hyp_regs(Context *from, Context *to)
{
  from->_hyp_regs.hcr = Sysreg::read_hcr();
  from->_tls_ro = Sysreg::read_tpidruro();
  Sysreg::write_hcr(Mword(to->_hyp_regs.hcr));

  Timer_regs::write_cntvoff(0);
  Timer_regs::write_cntkctl(Cntkctl_user_counters);
  Timer_regs::write_cntv_ctl(0);

  // A task with the virtual GIC mapped leaves the interface off behind it.
  if (static_cast<Task *>(from->vm_space())->uses_vgic())
    vgic->disable();
}
