// The server loop's timeout queue, a list ordered by expiry.

#include "q7/re/util/timeout_queue.h"

namespace Q7::Ipc_svr {

void Timeout::unlink()
{
  if (!_back)
    return;
  *_back = _next;
  if (_next)
    _next->_back = _back;
  _next = nullptr;
  _back = nullptr;
}

// Goes in front of queued timeouts with the same expiry.
void Timeout_queue::add(Timeout *t, uint64_t expiry)
{
  t->unlink();
  t->_expiry = expiry;
  if (!expiry)
    return;
  Timeout **link = &_head;
  while (*link && (*link)->_expiry < expiry)
    link = &(*link)->_next;
  t->_next = *link;
  t->_back = link;
  if (*link)
    (*link)->_back = &t->_next;
  *link = t;
}

void Timeout_queue::fire_expired(uint64_t now)
{
  while (_head && _head->_expiry <= now)
    {
      Timeout *t = _head;
      t->unlink();
      t->on_expiry();
    }
}

}
