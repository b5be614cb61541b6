#include "kern/ipc_timeout.h"

#include "kern/assert.h"
#include "kern/context.h"

Ipc_timeout::~Ipc_timeout()
{
  disarm();
}

void Ipc_timeout::arm(Unsigned64 expiry)
{
  assert(!_owner->timeout());
  _owner->set_timeout(this);
  set(expiry, _owner->home_cpu());
}

// A call with finite send and receive timeouts arms the same timeout twice:
// the owner's record goes with the queue entry, so the second arming finds
// none.
void Ipc_timeout::disarm()
{
  if (_owner->timeout() == this)
    _owner->set_timeout(nullptr);
  reset();
}

bool Ipc_timeout::expired()
{
  Mword const st = _owner->state();
  if (!(st & Thread_ipc_mask) || (st & Thread_rcv_in_progress))
    return false;
  _owner->state_add(Thread_timeout);
  return _owner->wake_without_switch(current()->sched());
}
