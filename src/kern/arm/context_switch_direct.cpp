// The context switch of the IPC path's direct hand-over. Its caller has
// ruled out what makes switch_exec look twice: the partner is runnable on
// this CPU, no lock holder is involved on either side, and neither context
// is a guest. The address space changes before the stack does: the kernel
// runs on its own tables, so nothing is left to do on arrival.

#include "kern/context.h"
#include "kern/mem_space.h"
#include "kern/arm/context_fpu.h"
#include "kern/arm/switch_stack.h"
#include "kern/arm/sysreg.h"

Context::Switch_result Context::switch_direct(Context *t)
{
  t->_donor = t;
  t->_cpu = _cpu;

  switch_fpu_access(t);
  _tls_rw = Sysreg::read_tpidrurw();
  switch_hyp_regs(this, t);
  Sysreg::write_tpidrurw(t->_tls_rw);
  Sysreg::write_tpidruro(t->_tls_ro);
  Mem_space *const s = t->vm_space();
  if (s != vm_space())
    s->make_current();

  switch_stack_direct(&_kernel_sp, t->_kernel_sp);

  if (home_cpu() != cpu())
    return Switched;
  return handle_pending_requests() ? Switched_resched : Switched;
}
