#pragma once
// The timeout of a waiting IPC phase, armed on its owner's kernel stack for
// as long as the phase waits. Expiry makes the owner ready with
// Thread_timeout, unless it has started to receive: a message that is
// being copied is not cut off.

#include "kern/context.h"
#include "kern/timeout.h"

class Ipc_timeout final : public Timeout
{
public:
  explicit Ipc_timeout(Context *owner) : _owner(owner) {}
  // Unlinks the timeout and clears the owner's record of it.
  ~Ipc_timeout() { disarm(); }

  bool expired() override;

  // Arms the timeout on the owner's CPU and records it with the owner.
  void arm(Unsigned64 expiry);
  // Unlinks the timeout; the owner no longer has it armed. A call with
  // finite send and receive timeouts arms the same timeout twice: the
  // owner's record goes with the queue entry, so the second arming finds
  // none. Inline: every IPC disarms twice, mostly an unarmed timeout.
  void disarm()
  {
    if (_owner->timeout() == this)
      _owner->set_timeout(nullptr);
    reset();
  }

private:
  Context *_owner;
};
