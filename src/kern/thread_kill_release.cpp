// What a killed thread lets go of first on its way to its end: nothing of
// it may outlast the kill in a queue or a binding, and nobody may wait for
// it in vain.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/irq_sender.h"
#include "kern/timeout.h"

namespace {

enum : unsigned { Utcb_kill_word = 0x1f0 / sizeof(Mword) };

}

void Thread::release_at_kill()
{
  assert(cpu_lock.test());
  if (Timeout *const t = timeout())
    t->reset();
  set_timeout(nullptr);
  if (sched() != own_sched())
    set_sched(own_sched());

  // Before the queued senders are let go: an interrupt queued here is taken
  // back for the next binding instead of being dropped with them.
  Irq_sender::detach_all_from(this);
  abort_ipc_partners();
  assert(!in_sender_list());
  if (utcb_words())
    utcb_words()[Utcb_kill_word] = 0;
  detach_delete_irq();
  detach_vcpu_doorbell();
}
