// Who calls the debugger object: the current thread at its user pc.

#include "kern/thread.h"
#include "kern/arm/trap_state.h"
#include "kmon/tbuf_user_records.h"

Tbuf_origin tbuf_caller_origin()
{
  Thread *const t = Thread::current_thread();
  return { Address(t), t->trap_state()->pc, unsigned(t->cpu()) };
}
