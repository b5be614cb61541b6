// The base kind of timeout, in a file of its own: where the timeout queue
// sees this body, the compiler checks for it before every expiry.

#include "kern/timeout.h"

#include "kern/arm/vectors.h"

// Only a corrupted queue reaches the base kind: the debugger shows it, and
// the queue goes on without it.
bool Timeout::expired()
{
  kdebug_enter("Wakeup List Terminator reached");
  return false;
}
