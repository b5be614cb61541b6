/*
 * Arms an IPC wait's timeout and, on expiry, readies the waiter.
 */
#include "kern/ipc_timeout.h"

#include "kern/assert.h"
#include "kern/context.h"

void Ipc_timeout::arm(Unsigned64 expiry)
{
  assert_text(!_owner->timeout(), "!_timeout");
  _owner->set_timeout(this);
  set(expiry, _owner->home_cpu());
}

bool Ipc_timeout::expired()
{
  Mword const st = _owner->state();
  // A wait that has ended or is receiving stays unmarked.
  if (!(st & Thread_ipc_mask) || (st & Thread_rcv_in_progress))
    return false;
  _owner->state_add(Thread_timeout);
  return _owner->wake_without_switch(current()->sched());
}
