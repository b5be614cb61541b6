#pragma once
// A server that is its own receive-buffer manager and timeout queue, with
// an object registry whose objects it serves in its loop.

#include "q7/re/util/br_manager.h"
#include "q7/re/util/server_loop.h"

namespace Vorq::Util {

class Br_manager_timeout_hooks : public Br_manager
{
public:
  enum : unsigned { Abs_timeout_index = Q7_UTCB_ABS_TIMEOUT_INDEX };

  using Br_manager::Br_manager;

  long add_timeout(Q7::Ipc_svr::Timeout *t, uint64_t expiry) override
  {
    _timeouts.add(t, expiry);
    return 0;
  }

  long remove_timeout(Q7::Ipc_svr::Timeout *t) override
  {
    _timeouts.remove(t);
    return 0;
  }

  Q7::Ipc_svr::Timeout_queue &timeouts() { return _timeouts; }

private:
  Q7::Ipc_svr::Timeout_queue _timeouts;
};

template<typename HOOKS>
class Registry_server : public Q7::Server<HOOKS>
{
public:
  Registry_server(Env const *env, q7_umword_t item_flags)
  : Q7::Server<HOOKS>(item_flags), _registry(env, this)
  {}

  Object_registry *registry() { return &_registry; }

  [[noreturn]] void loop(q7_utcb *u) { Q7::Server<HOOKS>::loop(&_registry, u); }

private:
  Object_registry _registry;
};

}
