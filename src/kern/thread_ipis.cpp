#include "kern/thread_ipis.h"

#include "kern/assert.h"
#include "kern/context.h"
#include "kern/cpu_call.h"
#include "kern/cpu_lock.h"
#include "kern/ipi.h"
#include "kern/irq_base.h"
#include "kern/irq_mgr.h"
#include "kern/rcu.h"
#include "kern/ready_queue.h"
#include "kern/thread.h"
#include "kern/timer_tick.h"
#include "kern/arm/vectors.h"
#include "types/static_object.h"

namespace {

class Ipi_irq final : public Irq_base
{
public:
  void switch_mode(bool) override {}
};

Static_object<Ipi_irq> remote_rq_ipi, glbl_remote_rq_ipi, debug_ipi, timer_ipi;

// Schedules after an IPI's work asked for it, unless the interrupt came in
// the scheduler's own window, where the interrupted context only goes back
// into the ready queue.
void schedule_after(bool resched)
{
  Context *const c = current();
  Ready_queue &rq = Sched_context::rq.current();
  if (rq.schedule_in_progress)
    Sched_context::ready_enqueue(c->sched());
  else if (resched)
    c->schedule();
}

// Runs what other CPUs queued for this one; schedules when any of it made
// a better context ready here.
void handle_request(Irq_base *, void *)
{
  assert(cpu_lock.test());
  Ipi::count_received(Ipi::Request);

  Context *migrating = nullptr;
  bool resched = Pending_queue::handle_requests(&migrating);

  Rcu_data *const rcu = Rcu::current_data();
  if (rcu->pending(Rcu::rcu()))
    resched |= rcu->do_pending_work(Rcu::rcu());

  if (migrating)
    resched |= static_cast<Thread *>(migrating)->handle_migration();

  Context *const c = current();
  if (c->check_for_current_cpu())
    resched |= c->handle_pending_requests();

  schedule_after(resched);
}

// Runs the cross-CPU calls queued for this CPU.
void handle_global_request(Irq_base *, void *)
{
  assert(cpu_lock.test());
  Ipi::count_received(Ipi::Global_request);
  if (Cpu_call_queue::execute_requests() && !Sched_context::rq.current().schedule_in_progress)
    current()->schedule();
}

// Another CPU stops this one for the kernel debugger.
void handle_debug(Irq_base *, void *)
{
  Unsigned32 const count = Ipi::count_received(Ipi::Debug);
  kdebug_enter_ipi(current_cpu(), count);
}

// One tick on this CPU, raised by another.
void handle_timer(Irq_base *, void *)
{
  Timer_tick::tick_work(current_cpu());
}

void attach(Static_object<Ipi_irq> &ipi, Irq_base::Hit_func handler, Ipi::Kind kind)
{
  Ipi_irq *const irq = ipi.construct();
  irq->handler = handler;
  bool const attached = Irq_mgr::mgr->gsi_attach(irq, kind, false);
  assert(attached);
}

}

void ipi_attach_all()
{
  attach(remote_rq_ipi, handle_request, Ipi::Request);
  attach(glbl_remote_rq_ipi, handle_global_request, Ipi::Global_request);
  attach(debug_ipi, handle_debug, Ipi::Debug);
  attach(timer_ipi, handle_timer, Ipi::Timer);
}
