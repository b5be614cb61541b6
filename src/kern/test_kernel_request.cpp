/*
 * Sends one request through kernel_context_drq and records in the shared seen what both sides
 * observed. The kernel thread creates the asker and activates it; the asker passes
 * on_kernel_thread with &seen, notes that it came back and blocks, which lets the kernel thread go
 * on to print.
 */
#ifdef Q7_TEST_BUILD

#include "kern/test_kernel_request.h"

#include <stdio.h>

#include "kern/context.h"
#include "kern/kernel_mode_thread.h"
#include "kern/panic.h"
#include "kern/thread.h"

namespace {

// What the request and the asking thread saw.
struct Seen
{
  Context *kernel_thread;
  Context *ran_on, *target, *asked_by;
  Thread *asker;
  unsigned runs;
  bool asker_back, resched;
};
Seen seen;

unsigned on_kernel_thread(Drq *, Context *target, void *arg)
{
  Seen *s = static_cast<Seen *>(arg);
  ++s->runs;
  s->ran_on = current();
  s->target = target;
  s->asked_by = Context::kernel_request.current().context;
  // The asker is still ready: the kernel thread must give the CPU back.
  return Drq::Need_resched | Drq::No_answer;
}

[[noreturn]] void asker_entry()
{
  Context *self = current();
  seen.resched = self->kernel_context_drq(on_kernel_thread, &seen);
  seen.asker_back = true;
  // Without Thread_ready the asker is not picked again after schedule(), so all it has to record
  // is written before this.
  self->state_del(Thread_ready);
  self->schedule();
  panic("kernel request: a blocked thread ran again");
}

char const *yes(bool b) { return b ? "yes" : "no"; }

}

void test_kernel_request()
{
  // Taken before the asker runs, since ran_on and target are compared with it.
  seen.kernel_thread = current();
  seen.asker = create_kernel_mode_thread(asker_entry, 1);
  seen.asker->state_del(Thread_ready);
  seen.asker->activate();

  printf("kernel request: ran %u times, on the kernel thread: %s, target the kernel thread: %s,"
         " asked by the thread: %s, thread went on: %s, reschedule: %s\n",
         seen.runs, yes(seen.ran_on == seen.kernel_thread),
         yes(seen.target == seen.kernel_thread), yes(seen.asked_by == seen.asker),
         yes(seen.asker_back), yes(seen.resched));
}

#endif
