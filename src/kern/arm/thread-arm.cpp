// The first entry of a new thread into user mode.

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/kip.h"
#include "kern/kmem.h"
#include "kern/mem_space.h"
#include "kern/thread.h"

extern "C" [[noreturn]] void thread_user_exit(Trap_state *ts);

namespace {

enum : Mword
{
  Psr_user_start = 0x110,  // user mode, asynchronous aborts masked
};

}

void Thread::start_user()
{
  Thread *t = static_cast<Thread *>(current());
  assert_text(t->state() & Thread_ready_mask, "c->state() & Thread_ready_mask");
  if (t->handle_pending_requests())
    t->schedule();

  cpu_lock.clear();
  assert(current()->state() & Thread_ready);

  Trap_state *ts = t->trap_state();
  for (Mword &r : ts->r)
    r = 0;
  // The root pager learns where the KIP is.
  if (t->vm_space()->is_varda0())
    ts->r[0] = Kmem::virt_to_phys(reinterpret_cast<Address>(Kip::k()));
  ts->r[1] = Kip::k()->user_thread_r1();

  bool redirected = t->_redirected_user_pc != User_pc_not_redirected;
  (redirected ? t->_redirected_user_psr : ts->psr) |= Psr_user_start;

  cpu_lock.lock();
  thread_user_exit(ts);
}
