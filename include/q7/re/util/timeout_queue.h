#pragma once
// Timeouts of a server loop: queued by absolute expiry, earliest first, and
// fired from the loop thread between messages.

#include <stdint.h>

namespace Q7::Ipc_svr {

class Timeout
{
public:
  virtual ~Timeout() { unlink(); }
  // Called by the loop once the time has come; the timeout is idle again.
  virtual void on_expiry() = 0;

  bool is_queued() const { return _back; }
  uint64_t expiry() const { return _expiry; }

private:
  friend class Timeout_queue;

  void unlink();

  Timeout *_next = nullptr;
  Timeout **_back = nullptr;  // the word that points here; null while idle
  uint64_t _expiry = 0;       // 0: not armed
};

class Timeout_queue
{
public:
  // Arms t for expiry, first taking it out if it is queued already (a
  // re-armed timeout must not be linked twice). An expiry of 0 leaves it
  // idle: it could never fire and would hold back every timeout behind it.
  void add(Timeout *t, uint64_t expiry);
  void remove(Timeout *t) { t->unlink(); }

  // The earliest expiry, 0 when nothing is queued.
  uint64_t first_expiry() const { return _head ? _head->_expiry : 0; }
  // Fires, in queue order, every timeout due at now; handlers may queue again.
  void fire_expired(uint64_t now);

private:
  Timeout *_head = nullptr;
};

}
