#include "kern/thread_ipis.h"

#include "kern/assert.h"
#include "kern/context.h"
#include "kern/cpu_lock.h"
#include "kern/irq_base.h"
#include "kern/irq_mgr.h"
#include "kern/ready_queue.h"
#include "kern/thread.h"
#include "types/static_object.h"

namespace {

enum : Mword { Ipi_request = 2 };

class Ipi_irq final : public Irq_base
{
public:
  void switch_mode(bool) override {}
};

Static_object<Ipi_irq> remote_rq_ipi;

// Runs what other CPUs queued for this one; schedules when any of it made
// a better context ready here.
void handle_request(Irq_base *, void *)
{
  assert(cpu_lock.test());

  Context *migrating = nullptr;
  bool resched = Pending_queue::handle_requests(&migrating);
  if (migrating)
    resched |= static_cast<Thread *>(migrating)->handle_migration();

  Context *const c = current();
  if (c->check_for_current_cpu())
    resched |= c->handle_pending_requests();

  Ready_queue &rq = Sched_context::rq.current();
  if (rq.schedule_in_progress)
    Sched_context::ready_enqueue(c->sched());
  else if (resched)
    c->schedule();
}

}

void ipi_attach_all()
{
  Ipi_irq *const ipi = remote_rq_ipi.construct();
  ipi->handler = handle_request;
  bool const attached = Irq_mgr::mgr->gsi_attach(ipi, Ipi_request, false);
  assert(attached);
}
