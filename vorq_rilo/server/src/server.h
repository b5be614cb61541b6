#pragma once
// The loader's server loop: two receive slots kept ready before every
// wait, and the loop's timeout queue at buffer index 3.

#include "q7/dbg.h"
#include "q7/re/util/server_loop.h"

namespace Rilo {

class Rilo_br_manager : public Q7::Ipc_svr::Server_iface
{
public:
  enum : unsigned { Slots = 2 };

  // Takes its slots from the loader's allocator (invalid when none is free).
  Rilo_br_manager();

  // At most two capabilities and nothing else.
  long alloc_buffer_demand(Q7::Type_info::Demand_t const &d) override;
  Q7::Cap get_rcv_cap(int index) const override;
  // A used slot is never replaced.
  long realloc_rcv_cap(int) override { return -12; }
  long add_timeout(Q7::Ipc_svr::Timeout *, uint64_t) override { return -38; }
  long remove_timeout(Q7::Ipc_svr::Timeout *) override { return -38; }

  void setup_wait(q7_utcb *u) const
  {
    u->br[0] = 0;
    u->br[1] = _slot[0].cap() | Rcv_cap_item;
    u->br[2] = _slot[1].cap() | Rcv_cap_item;
    u->br[3] = 0;
  }

private:
  enum : q7_umword_t { Rcv_cap_item = 0xe };

  Q7::Cap _slot[Slots];
};

class Loop_hooks : public Rilo_br_manager
{
public:
  enum : unsigned { Abs_timeout_index = 3 };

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

  enum : unsigned { Svr_mask = 0x10 };  // the server's debug bit

  // "request: ..." for every request under the server's debug bit.
  void trace_request(q7_ipc_result const &r) const
  {
    if (Vorq::Dbg::level & Svr_mask)
      print_request(r);
  }

private:
  void print_request(q7_ipc_result const &r) const;

  Q7::Ipc_svr::Timeout_queue _timeouts;
};

using Rilo_server = Q7::Server<Loop_hooks>;

}
