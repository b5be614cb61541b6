/*
 * Checks both gates, builds one request from the exception state and the two gates in the thread's
 * own message registers, sends it with a blocking call and returns the reply as a code.
 */
#include "backtrace_sender.h"

#include <cstring>

#include "q7/dbg_events.h"
#include "q7/exc_regs.h"
#include "q7/fpage.h"

namespace Rilo {

namespace {

using Req = Vorq::Dbg_events;

void put_gate(q7_umword_t *item, Q7::Cap gate)
{
  item[0] = Req::Item_control;
  item[1] = q7_obj_fpage(gate.cap(), Req::Item_rights);
}

}

long request_backtrace(Q7::Cap service, Backtrace_gates const &gates, std::uint32_t const *state)
{
  if (!gates.region_map.is_valid())
    return Bt_bad_region_map;
  if (!gates.remote_access.is_valid())
    return Bt_bad_remote_access;
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Req::Op_backtrace;
  std::memcpy(&u->mr[Req::State_word], state, sizeof(q7_exc_regs));
  // Items go behind the untyped words at two registers each, so the second gate starts two words
  // on.
  put_gate(&u->mr[Req::Request_words], gates.remote_access);
  put_gate(&u->mr[Req::Request_words + 2], gates.region_map);
  u->br[0] = 0;
  u->br[1] = 0;
  q7_msgtag_t const tag = Q7::call(service, q7_msgtag(Req::Protocol, Req::Request_words,
                                                      Req::Request_items, 0), u).tag;
  return Q7::reply_code(tag, u);
}

}
