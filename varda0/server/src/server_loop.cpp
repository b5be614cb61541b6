// The request loop: open wait, then reply-and-wait for as long as the
// calls go well. A reply does not wait for a client that is not ready.

#include "request_server.h"

namespace Varda0 {

namespace {

q7_ipc_result open_wait(q7_utcb *u)
{
  return Q7::invoke(Q7_SEL_OPEN_WAIT, 0, Q7_TIMEOUT_NEVER, u);
}

}

void Request_server::loop(q7_utcb *u)
{
  u->br[0] = 0;
  u->br[1] = 0;
  q7_ipc_result r = open_wait(u);
  for (;;)
    {
      if (q7_msgtag_has_error(r.tag))
        {
          r = open_wait(u);
          continue;
        }
      q7_msgtag_t const reply = dispatch(r.tag, r.label, u);
      r = Q7::invoke(Q7_SEL_REPLY_AND_WAIT, reply, Q7_TIMEOUT_SND_ZERO, u);
    }
}

}
