#include "request_runner.h"

#include "own_caps.h"

namespace {

// Long past: the loop fires the runner before it waits again.
enum : uint64_t { Due_at_once = 1 };

}

void Backtrace_request_runner::arm(Q7::Ipc_svr::Server_iface *server)
{
  server->add_timeout(this, Due_at_once);
}

void Backtrace_request_runner::on_expiry()
{
  Backtrace_request r;
  while (_list->take_first(&r))
    {
      _print(&r.state, r.region_map, remote_read, r.remote_access);
      q7_utcb *u = q7_current_utcb();
      send_exit(r.remote_access, u);
      give_up_cap(r.region_map, u);
      give_up_cap(r.remote_access, u);
    }
}
