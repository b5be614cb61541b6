#include "ferlo_server.h"

#include "own_caps.h"
#include "q7/protocols.h"

namespace {

q7_msgtag_t reply(long label)
{
  return q7_msgtag(int(label), 0, 0, 0);
}

}

Q7::Type_info const Ferlo_server::type = { &typeid(Vorq::Dbg_events), nullptr, 0,
                                           Vorq::Dbg_events::Protocol };

q7_msgtag_t Ferlo_server::dispatch(q7_msgtag_t tag, q7_umword_t, q7_utcb *u)
{
  switch (q7_msgtag_label(tag))
    {
    case Vorq::Dbg_events::Protocol: return dbg_events(tag, u);
    case Q7_PROTO_META: return Q7::handle_meta_request(type, tag, u);
    default: return reply(-39);
    }
}

q7_msgtag_t Ferlo_server::dbg_events(q7_msgtag_t tag, q7_utcb *u)
{
  if (!q7_msgtag_words(tag))
    return reply(Q7::Err_msg_too_short);
  if (u->mr[0] != Vorq::Dbg_events::Op_backtrace)
    return reply(-38);
  Backtrace_message m;
  if (long e = unmarshal_backtrace(tag, u, &m))
    return reply(e);
  return reply(backtrace(m));
}

// The capability in receive slot index stays with the request; the slot
// gets a fresh one for the next message.
long Ferlo_server::take_received_cap(int index, Q7::Cap *c)
{
  *c = server_iface()->get_rcv_cap(index);
  return server_iface()->realloc_rcv_cap(index);
}

long Ferlo_server::backtrace(Backtrace_message const &m)
{
  for (auto const &item : m.items)
    if (!is_mapped_capability(item[0]))
      return -22;
  Backtrace_request r;
  r.next = nullptr;
  r.state = m.state;
  if (long e = take_received_cap(0, &r.remote_access))
    return e;
  // Once the first capability is out of its receive slot, every failure
  // must give it up, or its slot is lost for good.
  if (long e = take_received_cap(1, &r.region_map))
    {
      give_up_cap(r.remote_access, q7_current_utcb());
      return e;
    }
  if (!_list->append(r))
    {
      give_up_cap(r.region_map, q7_current_utcb());
      give_up_cap(r.remote_access, q7_current_utcb());
      return -12;
    }
  _runner->arm(server_iface());
  return 0;
}
