// The context switch: the checks that keep a lock holder on one CPU, the
// exchange of the per-context registers and stacks, and on arrival the
// address space of the new context.

#include "kern/assert.h"
#include "kern/context.h"
#include "kern/cpu_lock.h"
#include "kern/mem_space.h"
#include "kern/ready_queue.h"
#include "kern/arm/context_fpu.h"
#include "kern/arm/context_switch_direct.h"
#include "kern/arm/switch_stack.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"

// Switches to t unless t runs under a lock on some CPU right now.
Context::Switch_result Context::switch_to_locked(Context *t, Switch_mode mode)
{
  assert(t);
  assert(cpu_lock.test());
  assert(current() != t);
  assert(current() == this);

  if (t->lock_count() == 0 && t->running_under_lock() == Not_under_lock)
    return switch_exec(t, mode);

  if (t->running_under_lock() == Not_under_lock
      && t->cas_running_under_lock(Not_under_lock, Running_locked))
    {
      if (t->lock_count() == 0)
        t->unmark_running_under_lock();
      return switch_exec_or_unmark(t, mode);
    }

  // t executes under a lock elsewhere: it comes first here once it is free.
  Sched_context::ready_enqueue(t->sched());
  return Not_switched;
}

// The switch proper; returns once this context runs again.
Context::Switch_result Context::switch_exec(Context *t, Switch_mode mode)
{
  if (!t->runnable())
    {
      assert_text(state() & Thread_ready_mask, "state(false) & Thread_ready_mask");
      return Not_switched;
    }
  assert(t->_kernel_sp);

  if (home_cpu() == cpu())
    {
      assert(this == current());
      if (runnable() && _sched->left() && !_sched->queued())
        Sched_context::ready_enqueue(_sched);
    }

  if (mode == Helping)
    t->_donor = this;
  else if (mode == Own_time)
    t->_donor = t;
  t->_cpu = cpu();

  switch_fpu_access(t);
  _tls_rw = Sysreg::read_tpidrurw();
  switch_hyp_regs(this, t);
  Sysreg::write_tpidrurw(t->_tls_rw);
  Sysreg::write_tpidruro(t->_tls_ro);

  TRACE_POINT(csw, tbuf_record_csw(r, t, t, lock_count()));
  switch_stack(&_kernel_sp, t->_kernel_sp, this);

  // Moved to another CPU while away: the new CPU's requests are not ours.
  if (home_cpu() != cpu())
    return Switched;
  return handle_pending_requests() ? Switched_resched : Switched;
}

// Nothing of the general switch's care is needed: the direct road's switch
// does it all, and t resumes where it stopped.
Context::Switch_result Context::switch_plain(Context *t)
{
  return switch_direct_inline(t, 0, state(), t->state(), _cpu);
}

// Arrival on the new context's stack.
void Context::switch_in(Context *from)
{
  assert(this == current());
  assert(state() & Thread_ready_mask);
  // This is the current context: no second look at the stack pointer.
  assert_text(this != from, "current() != from");

  if (from->running_under_lock() == Running_locked)
    from->unmark_running_under_lock();

  Mem_space *s = vm_space();
  if (s != from->vm_space())
    s->make_current();
}

extern "C" void context_switch_in(Context *from)
{
  current()->switch_in(from);
}
