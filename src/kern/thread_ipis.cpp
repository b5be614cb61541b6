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

// The running handler's CPU: the CPU field of the context it interrupted,
// valid by construction.
Cpu_number handler_cpu()
{
  return current()->cpu();
}

// Runs what other CPUs queued for this one; schedules when any of it made
// a better context ready here. An interrupt in the scheduler's own window
// only puts the interrupted context back into the ready queue.
void handle_request(Irq_base *, void *)
{
  assert(cpu_lock.test());
  Cpu_number const cpu = handler_cpu();
  Ipi::count_received(Ipi::Request, cpu);

  Context *migrating = nullptr;
  bool resched = Pending_queue::handle_requests(&migrating);
  resched |= Rcu::check(cpu);

  if (migrating)
    resched |= static_cast<Thread *>(migrating)->handle_migration();

  Context *const c = current();
  if (c->check_for_current_cpu())
    resched |= c->handle_pending_requests();

  Ready_queue &rq = Sched_context::rq.running_cpu(cpu);
  if (rq.schedule_in_progress)
    Sched_context::ready_enqueue(c->sched());
  else if (resched)
    c->schedule();
}

// Runs the cross-CPU calls queued for this CPU.
void handle_global_request(Irq_base *, void *)
{
  assert(cpu_lock.test());
  Ipi::count_received(Ipi::Global_request, handler_cpu());
  if (Cpu_call_queue::execute_requests() && !Sched_context::rq.current().schedule_in_progress)
    current()->schedule();
}

// Another CPU stops this one for the kernel debugger.
void handle_debug(Irq_base *, void *)
{
  Cpu_number const cpu = handler_cpu();
  kdebug_enter_ipi(cpu, Ipi::count_received(Ipi::Debug, cpu));
}

// One tick on this CPU, raised by another.
void handle_timer(Irq_base *, void *)
{
  Timer_tick::tick_work(handler_cpu());
}

bool attach(Static_object<Ipi_irq> &ipi, Irq_base::Hit_func handler, Ipi::Kind kind)
{
  Ipi_irq *const irq = ipi.construct();
  irq->handler = handler;
  return Irq_mgr::mgr->gsi_attach(irq, kind, false);
}

}

// A failed attach stops the kernel with the attach it tried, as text.
void ipi_attach_all()
{
  assert_text(attach(remote_rq_ipi, handle_request, Ipi::Request),
              "Irq_mgr::mgr->gsi_attach(&remote_rq_ipi, Ipi::Request, false)");
  assert_text(attach(glbl_remote_rq_ipi, handle_global_request, Ipi::Global_request),
              "Irq_mgr::mgr->gsi_attach(&glbl_remote_rq_ipi, Ipi::Global_request, false)");
  assert_text(attach(debug_ipi, handle_debug, Ipi::Debug),
              "Irq_mgr::mgr->gsi_attach(&debug_ipi, Ipi::Debug, false)");
  assert_text(attach(timer_ipi, handle_timer, Ipi::Timer),
              "Irq_mgr::mgr->gsi_attach(&timer_ipi, Ipi::Timer, false)");
}
