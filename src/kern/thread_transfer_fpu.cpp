// The FPU state of a message: the sender's state record goes to the
// receiver, and with it the live registers when the sender owns them.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/arm/fpu.h"

void Thread::transfer_fpu(Thread *from, Thread *to)
{
  if (Fpu_state *old = to->fpu_state())
    {
      to->set_fpu_state(nullptr);
      Fpu::free_state(old);
    }
  to->set_fpu_state(from->fpu_state());
  from->set_fpu_state(nullptr);

  if (from->home_cpu() != to->home_cpu())
    {
      // Both gave up the live registers before the copy.
      assert(!(to->state() & Thread_fpu_owner));
      assert_text(!(from->state() & Thread_fpu_owner), "!(state() & Thread_fpu_owner)");
      return;
    }

  // The copy runs where both live: on the CPU of one of them, or as the
  // receiver's request on behalf of a sender that was moved here while the
  // request waited, with a third context running.
  assert_text(to->home_cpu() == current_cpu(), "current() == this || current() == to");
  Fpu &f = Fpu::fpu(current_cpu());
  if (f.owner == to)
    {
      // The registers hold to's old state: to loads its new one on its next
      // use of the unit.
      to->state_del(Thread_fpu_owner);
      f.owner = nullptr;
    }
  else if (f.owner == from)
    {
      from->state_del(Thread_fpu_owner);
      to->state_add(Thread_fpu_owner);
      f.owner = to;
    }
}
