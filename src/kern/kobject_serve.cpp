#include "kern/kobject_serve.h"

#include "kern/thread.h"

void Kobject_invocation::receive_phase(Next next, Unsigned8 flags, Mword *frame)
{
  if (next == Done)
    return;
  // Invoking itself without the send bit is exactly this receive: an open
  // wait with the open-wait bit, else a closed wait on the caller itself.
  Thread *const self = Thread::current_thread();
  self->invoke_ipc(self, Unsigned8(flags & ~Send), 0, frame);
}
