/*
 * Exchanges messages with a remote-access capability through the calling thread's message
 * registers: remote_read calls and waits for the value, send_exit sends without waiting for an
 * answer. Both use the same timeout.
 */
#include "remote_access.h"

#include <cstdio>

#include "q7/dbg_events.h"
#include "q7/timeout.h"

namespace {

enum : q7_umword_t { Exit_status = 68 };

q7_timeout_t remote_timeout()
{
  uint16_t const half = q7_timeout_rel_us(Remote_timeout_us);
  return q7_timeout(half, half);
}

}

long remote_read(q7_umword_t address, q7_umword_t *value, int write, Q7::Cap remote_access)
{
  // A write is refused before any message is built.
  if (write)
    {
      fputs("Write access not supported yet!", stdout);
      return -1;
    }
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Vorq::Remote_access::Op_read;
  u->mr[1] = address;
  u->mr[2] = Vorq::Remote_access::Width_8_bytes;
  u->br[0] = 0;
  u->br[1] = 0;
  q7_msgtag_t const tag = q7_msgtag(Vorq::Remote_access::Protocol, 3, 0, 0);
  q7_msgtag_t const r = Q7::call(remote_access, tag, u, remote_timeout()).tag;
  long const result = Q7::reply_code(r, u, 2);
  // The reply arrives in the registers that held the request, so mr[0] is now the value; on
  // failure *value stays untouched.
  if (result == 0)
    *value = u->mr[0];
  return result;
}

void send_exit(Q7::Cap remote_access, q7_utcb *u)
{
  u->mr[0] = Vorq::Remote_access::Op_exit;
  u->mr[1] = Exit_status;
  Q7::send(remote_access, q7_msgtag(Vorq::Remote_access::Protocol, 2, 0, 0), u,
           remote_timeout());
}
