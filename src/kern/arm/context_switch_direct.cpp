// The context switch of the IPC path's direct hand-over. Its caller has
// ruled out what makes switch_exec look twice: the partner is runnable on
// this CPU, no lock holder is involved on either side, and neither context
// is a guest, so the HYP register bank is the plain thread's part of
// switch_hyp_regs. The address space changes before the stack does: the
// kernel runs on its own tables, so nothing is left to do on arrival.

#include "kern/context.h"
#include "kern/mem_space.h"
#include "kern/task.h"
#include "kern/arm/context_fpu.h"
#include "kern/arm/plain_thread_timer.h"
#include "kern/arm/switch_stack.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/vgic.h"

Context::Switch_result Context::switch_direct(Context *t)
{
  t->_donor = t;
  t->_cpu = _cpu;
  switch_fpu_access(t);

  _tls_rw = Sysreg::read_tpidrurw();
  _tls_ro = Sysreg::read_tpidruro();
  _hyp_regs.hcr = Sysreg::read_hcr();
  Sysreg::write_hcr(Mword(t->_hyp_regs.hcr));
  load_plain_thread_timer();
  Mem_space *const from_space = vm_space();
  // A task with the virtual GIC mapped leaves the interface off behind it.
  if (static_cast<Task *>(from_space)->uses_vgic())
    vgic->disable();
  Sysreg::write_tpidrurw(t->_tls_rw);
  Sysreg::write_tpidruro(t->_tls_ro);
  Mem_space *const s = t->vm_space();
  if (s != from_space)
    s->make_current();

  switch_stack_direct(&_kernel_sp, t->_kernel_sp);

  if (home_cpu() != cpu())
    return Switched;
  return handle_pending_requests() ? Switched_resched : Switched;
}
