/*
 * Supplies the kernel thread of a further CPU and, once running on that thread's stack, brings the
 * CPU online and ends in the idle loop. The start-up code calls create and then bootstrap with the
 * trampoline lock held, which bootstrap releases. A first start also registers the thread and sets
 * up scheduling, the tick and per-CPU objects; a resumed CPU still has these.
 */
#include "kern/app_cpu_thread.h"

#include <string.h>

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/kernel_task.h"
#include "kern/kmem_alloc.h"
#include "kern/per_cpu_data.h"
#include "kern/queue.h"
#include "kern/ram_quota.h"
#include "kern/rcu.h"
#include "kern/ready_queue.h"
#include "kern/task.h"
#include "kern/timer_tick.h"
#include "kern/timeslice.h"
#include "kern/arm/cpu.h"
#include "kern/arm/fpu.h"
#include "kern/arm/mp_tramp.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/vcpu_entry.h"
#include "types/placement_new.h"

unsigned App_cpu_thread::_started;

App_cpu_thread *App_cpu_thread::create(Cpu_number cpu, bool new_cpu)
{
  if (!new_cpu)
    {
      // bootstrap stored this thread at the CPU's first start. Resetting the stack pointer drops
      // the frames left from before the CPU went offline.
      auto *t = static_cast<App_cpu_thread *>(kernel_context.cpu(cpu));
      t->set_kernel_sp(reinterpret_cast<Address>(t) + Initial_kernel_sp);
      return t;
    }

  Ram_quota *const quota = Ram_quota::root();
  void *block = quota->alloc(Size) ? Kmem_alloc::allocator()->alloc(Size) : nullptr;
  if (!block)
    quota->free(Size);
  App_cpu_thread *t = nullptr;
  if (block)
    {
      memset(block, 0, sizeof(App_cpu_thread));
      t = new (block) App_cpu_thread(quota);
    }
  assert(t);
  t->set_home_cpu(cpu);
  t->set_cpu(cpu);
  t->bind_kernel(kernel_task());
  return t;
}

void App_cpu_thread::bootstrap(bool resume)
{
  Cpu_number const cpu = home_cpu();
  assert_text(on_home_or_offline(), "!check || check_for_current_cpu()");
  state_change(0, Thread_ready);
  Fpu::init(cpu, resume);

  vm_space()->make_current();
  // The first barrier completes what came before, ahead of the TLB invalidation; the second waits
  // until that has finished.
  Sysreg::bp_inv_all();
  Sysreg::dsb_ish();
  Sysreg::tlb_inv_nsnh_is();
  Sysreg::dsb_ish();

  // No remote request sees the CPU online before its queue can take them.
  set_cpu_present(cpu);
  {
    Queue &pq = Pending_queue::pending_queue.cpu(cpu);
    Queue_lock_guard guard(pq);
    set_cpu_online(cpu, true);
  }
  // The next CPU may now reuse the start-up stack and start_resume: this one runs on its own stack
  // and holds resume as an argument.
  Mp_tramp::release_lock();

  if (!resume)
    {
      kernel_context.cpu(cpu) = this;
      sched()->set_prio(0);
      Timer_tick::setup(cpu);
      Rcu::leave_idle(Rcu::cpu_data(cpu), Rcu::rcu());
      sched_program_timeslice(&Sched_context::rq.cpu(cpu), sched());
      Per_cpu_data::run_ctors(cpu, false);
      // Its own virtual timer and maintenance interrupts, for vCPUs that run here.
      vcpu_irqs_attach(cpu);
      Timer_tick::enable(cpu);
      cpu_lock.clear();
      Cpu::cpu(cpu).print_id_regs();
      // Pairs with the acquire load in started(): whoever sees the new count also sees this CPU's
      // set-up. A resume does not count again.
      __atomic_fetch_add(&_started, 1, __ATOMIC_RELEASE);
    }
  else
    {
      Rcu::leave_idle(Rcu::cpu_data(cpu), Rcu::rcu());
      Timer_tick::enable(cpu);
      cpu_lock.clear();
    }
  idle();
}
