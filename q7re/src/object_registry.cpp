// The object registry.

#include "q7/re/util/object_registry.h"

#include <cstring>

#include "q7/cap_alloc.h"
#include "q7/protocols.h"
#include "q7/thread_proto.h"

namespace Vorq::Util {

namespace {

enum : q7_umword_t
{
  Code_flag = 0x800,           // marks a code as an invalid capability value
  Bound_thread_rights = 0x34,
  Gate_item_rights = 0x37,
  Senders_label_mask = 0xfffffffc,
  Senders_clear_all = 0xffffffff,
};

Q7::Cap code(long c)
{
  return Q7::Cap(q7_umword_t(c) | Code_flag);
}

bool name_matches(Env::Cap_entry const &e, char const *name)
{
  size_t n = strlen(name);
  if (n > Env::Cap_entry::Name_len)
    return false;
  if (memcmp(e.name, name, n))
    return false;
  return n == Env::Cap_entry::Name_len || e.name[n] == 0;
}

Q7::Type_info const null_type = { nullptr, nullptr, 0, 0 };

}

q7_msgtag_t Object_registry::Null_handler::dispatch(q7_msgtag_t tag, q7_umword_t, q7_utcb *u)
{
  if (q7_msgtag_label(tag) == Q7_PROTO_META)
    return Q7::handle_meta_request(null_type, tag, u);
  return q7_msgtag(-39, 0, 0, 0);
}

Object_registry::Object_registry(Env const *env, Q7::Ipc_svr::Server_iface *server)
: _thread(env->main_thread), _factory(env->factory), _caps(env->caps), _server(server)
{}

long Object_registry::demand_buffers(Q7::Epiface *o)
{
  return _server->alloc_buffer_demand(o->buffer_demand());
}

// Binds target (a gate or an interrupt object) to the registry's thread,
// with the object's address as label; 0, or the failure as a capability
// value.
q7_umword_t Object_registry::bind(Q7::Epiface *o, Q7::Cap target, q7_utcb *u)
{
  u->mr[0] = Q7_KOBJECT_OP_BIND;
  u->mr[1] = o->label();
  u->mr[2] = Q7_ITEM_MAP;
  u->mr[3] = (_thread.cap() & Q7_FPAGE_BASE_MASK) | Bound_thread_rights;
  u->br[0] = 0;
  u->br[1] = 0;
  q7_msgtag_t r = Q7::call(target, q7_msgtag(Q7_PROTO_KOBJECT, 2, 1, 0), u).tag;
  if (q7_msgtag_has_error(r))
    return q7_umword_t(Q7::ipc_error_code(u));
  if (q7_msgtag_label(r) < 0)
    return code(q7_msgtag_label(r)).cap();
  if (q7_msgtag_items(r) >= Q7_ITEM_MAX_REPLY)
    return q7_umword_t(Q7::Err_msg_too_short);
  return 0;
}

Q7::Cap Object_registry::register_object_on_gate(Q7::Epiface *o, Q7::Cap gate)
{
  long r = demand_buffers(o);
  if (r < 0)
    return code(r);
  if (!gate.is_valid())
    return Q7::Cap(q7_umword_t(-22));
  o->set_server(_server, gate.cap() & ~q7_umword_t(0x7ff));
  if (!_thread.is_valid())
    return Q7::Cap(q7_umword_t(Q7::Err_missing_arg));
  if (q7_umword_t failure = bind(o, gate, q7_current_utcb()))
    return Q7::Cap(failure);
  return gate;
}

Q7::Cap Object_registry::register_object_by_name(Q7::Epiface *o, char const *name)
{
  if (!_caps)
    return Q7::Cap(q7_umword_t(-2));
  for (Env::Cap_entry const *e = _caps; e->flags != Env::Cap_entry::End; ++e)
    {
      if (!name_matches(*e, name))
        continue;
      if (!Q7::Cap(e->cap).is_valid())
        return Q7::Cap(e->cap);
      return register_object_on_gate(o, Q7::Cap(e->cap));
    }
  return Q7::Cap(q7_umword_t(-2));
}

// Removes a slot the registry filled from the own task and frees it.
void Object_registry::give_up(Q7::Cap slot, q7_utcb *u)
{
  Q7::drop_own_cap(slot, u);
  cap_alloc->free(slot, Q7::Cap(), 0);
}

// The object's receive buffers and a free slot for the object the factory
// makes for it; an invalid result carries the failure.
Q7::Cap Object_registry::new_slot(Q7::Epiface *o)
{
  long r = demand_buffers(o);
  if (r < 0)
    return code(r);
  return cap_alloc->alloc();
}

// A factory call whose new object arrives in slot and becomes o's gate;
// answers slot, or the failure with the slot given back.
Q7::Cap Object_registry::create(Q7::Epiface *o, Q7::Cap slot, q7_msgtag_t tag, q7_utcb *u)
{
  u->br[0] = 0;
  u->br[1] = slot.cap() | Q7_ITEM_RCV_CAP;
  u->br[2] = 0;
  long r = Q7::reply_failure(Q7::call(_factory, tag, u).tag, u);
  if (!r && !_server)
    r = -22;
  if (r)
    {
      give_up(slot, u);
      return code(r);
    }
  o->set_server(_server, slot.cap() | Q7::Epiface::Registry_made_gate);
  return slot;
}

Q7::Cap Object_registry::register_object_new_gate(Q7::Epiface *o)
{
  Q7::Cap slot = new_slot(o);
  if (!slot.is_valid())
    return slot;
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Q7_FACTORY_GATE;
  u->mr[1] = Q7_FACTORY_ARG_WORD;
  u->mr[2] = o->label();
  unsigned items = 0;
  if (_thread.is_valid())
    {
      u->mr[3] = Q7_ITEM_MAP;
      u->mr[4] = (_thread.cap() & Q7_FPAGE_BASE_MASK) | Gate_item_rights;
      items = 1;
    }
  return create(o, slot, q7_msgtag(Q7_PROTO_FACTORY, 3, items, 0), u);
}

Q7::Cap Object_registry::register_irq_object(Q7::Epiface *o)
{
  Q7::Cap slot = new_slot(o);
  if (!slot.is_valid())
    return slot;
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = q7_umword_t(Q7_PROTO_IRQ_SENDER);
  Q7::Cap made = create(o, slot, q7_msgtag(Q7_PROTO_FACTORY, 1, 0, 0), u);
  if (!made.is_valid())
    return made;
  if (q7_umword_t failure = bind(o, slot, u))
    {
      // The object must not keep a slot that is handed out again.
      give_up(slot, u);
      o->set_server(nullptr, Q7_CAP_NONE);
      return Q7::Cap(failure);
    }
  return slot;
}

void Object_registry::unregister_object(Q7::Epiface *o, bool unmap)
{
  if (!o || !Q7::Cap(o->cap_word()).is_valid())
    return;
  q7_utcb *u = q7_current_utcb();
  bool registry_made = o->cap_word() & Q7::Epiface::Registry_made_gate;
  // A slot the registry frees must be empty first, whatever the caller asked.
  if (unmap || registry_made)
    Q7::drop_own_cap(o->obj_cap(), u);

  // Senders still queued for the object reach the null handler instead.
  u->mr[0] = Q7_THREAD_OP_MODIFY_SENDERS;
  u->mr[1] = Senders_label_mask;
  u->mr[2] = o->label();
  u->mr[3] = Senders_clear_all;
  u->mr[4] = _null.label();
  Q7::call(_thread, q7_msgtag(Q7_PROTO_THREAD, 5, 0, 0), u);

  if (registry_made)
    cap_alloc->free(o->obj_cap(), Q7::Cap(), 0);
  o->set_server(nullptr, Q7_CAP_NONE);
}

}
