// The HYP register bank of the context switch: every context has its own
// HCR; a guest (HCR.TGE clear) also owns the lower modes' banked registers,
// its virtual timer and the PL1 thread and context IDs, while a plain thread
// runs with the virtual counter at the physical one and the virtual timer off.

#include "kern/context.h"
#include "kern/task.h"
#include "kern/arm/plain_thread_timer.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/timer_regs.h"
#include "kern/arm/vgic.h"

extern "C" {
void hyp_banked_regs_save(Unsigned32 *regs);
void hyp_banked_regs_load(Unsigned32 const *regs);
}

namespace {

static_assert(__builtin_offsetof(Hyp_regs, und_regs) - __builtin_offsetof(Hyp_regs, fiq_regs)
              == 17 * sizeof(Unsigned32), "the banked registers lie back to back");

void save_guest(Hyp_regs &b)
{
  b.par = Sysreg::read_par();
  b.cntv_cval = Timer_regs::read_cntv_cval();
  b.cntkctl = Timer_regs::read_cntkctl();
  b.cntv_ctl = Timer_regs::read_cntv_ctl();
  b.tpidrprw = Sysreg::read_tpidrprw();
  b.contextidr = Sysreg::read_contextidr();
  hyp_banked_regs_save(b.fiq_regs);
}

void load_guest(Hyp_regs const &b)
{
  Sysreg::write_par(b.par);
  Timer_regs::write_cntvoff(b.cntvoff);
  Timer_regs::write_cntv_cval(b.cntv_cval);
  Timer_regs::write_cntkctl(b.cntkctl);
  Timer_regs::write_cntv_ctl(b.cntv_ctl);
  Sysreg::write_tpidrprw(b.tpidrprw);
  Sysreg::write_contextidr(b.contextidr);
  hyp_banked_regs_load(b.fiq_regs);
}

}

void Context::load_guest_regs()
{
  load_guest(_hyp_regs);
}

void Context::switch_hyp_regs(Context *from, Context *to)
{
  from->_hyp_regs.hcr = Sysreg::read_hcr();
  if (from->is_guest())
    save_guest(from->_hyp_regs);
  from->_tls_ro = Sysreg::read_tpidruro();
  Sysreg::write_hcr(Mword(to->_hyp_regs.hcr));

  if (to->is_guest())
    load_guest(to->_hyp_regs);
  else
    load_plain_thread_timer();

  if ((from->state() | to->state()) & Thread_ext_vcpu_enabled)
    {
      switch_ext_vcpu_regs(from, to);
      return;
    }
  // A task with the virtual GIC mapped leaves the interface off behind it.
  if (static_cast<Task *>(from->vm_space())->uses_vgic())
    vgic->disable();
}
