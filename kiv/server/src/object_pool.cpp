#include "object_pool.h"

#include "q7/protocols.h"
#include "q7/runtime_error.h"
#include "q7/task_proto.h"
#include "q7/thread_proto.h"

namespace Kiv {

namespace {

enum : q7_umword_t
{
  Factory_cap = 0x2000,
  Rcv_cap_into = 0xa,          // BR1: one capability into the slot in the upper bits
  Bound_thread_rights = 0x34,
  Thread_item_rights = 0x37,
  Own_cap_mark = 0x10,         // in a registered object's capability word
  Op_cap_info = 2,
  Op_register_del_irq = 5,
  Reply_flag_bit = 0x800,      // a bind reply with this bit failed
};

q7_msgtag_t factory_call(Q7::Cap slot, q7_umword_t words, q7_umword_t items, q7_utcb *u)
{
  u->br[0] = 0;
  u->br[1] = slot.cap() | Rcv_cap_into;
  return Q7::call(Q7::Cap(Factory_cap), q7_msgtag(Q7_PROTO_FACTORY, words, items, 0), u).tag;
}

bool failed(q7_msgtag_t r) { return q7_msgtag_has_error(r) || q7_msgtag_label(r) < 0; }

}

bool cap_valid(Q7::Cap c, q7_utcb *u)
{
  u->mr[0] = Op_cap_info;
  u->mr[1] = c.cap() & ~q7_umword_t(1);
  q7_msgtag_t const r = Q7::call(Q7::Cap(Q7_TASK_CAP), q7_msgtag(Q7_PROTO_TASK, 2, 0, 0), u).tag;
  return q7_msgtag_has_error(r) || q7_msgtag_label(r) != 0;
}

char const *Object_pool::make_deletion_irq(q7_utcb *u)
{
  Q7::Cap const slot = _slots->alloc();
  if (!slot.is_valid())
    return "Kiv::Object_pool: Failed to allocate capability\n";

  u->mr[0] = q7_umword_t(Q7_PROTO_IRQ_SENDER);
  if (failed(factory_call(slot, 1, 0, u)))
    return "Kiv::Object_pool: Failed to create IRQ\n";

  u->mr[0] = Q7_KOBJECT_OP_BIND;
  u->mr[1] = label();
  u->mr[2] = Q7_ITEM_MAP;
  u->mr[3] = (_thread.cap() & Q7_FPAGE_BASE_MASK) | Bound_thread_rights;
  u->br[0] = 0;
  q7_msgtag_t r = Q7::call(slot, q7_msgtag(Q7_PROTO_KOBJECT, 2, 1, 0), u).tag;
  if (failed(r) || (r & Reply_flag_bit))
    return "Kiv::Object_pool: Failed to bind IRQ\n";

  set_server(this, slot.cap() | Own_cap_mark);

  u->mr[0] = Op_register_del_irq;
  u->mr[1] = Q7_ITEM_MAP;
  u->mr[2] = slot.cap() | Thread_item_rights;
  r = Q7::call(_thread, q7_msgtag(Q7_PROTO_THREAD, 1, 1, 0), u).tag;
  if (failed(r))
    return "Kiv::Object_pool: Failed to register deletion IRQ\n";
  return nullptr;
}

Q7::Cap Object_pool::register_object(Server_object *o)
{
  Q7::Cap const slot = _slots->alloc();
  if (!slot.is_valid())
    throw Q7::Out_of_memory();
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Q7_FACTORY_GATE;
  u->mr[1] = Q7_FACTORY_ARG_WORD;
  u->mr[2] = o->label();
  u->mr[3] = Q7_ITEM_MAP;
  u->mr[4] = (_thread.cap() & Q7_FPAGE_BASE_MASK) | Thread_item_rights;
  // A gate the factory did not make would leave the object with an empty
  // slot, and the next deletion interrupt would destroy it.
  if (failed(factory_call(slot, 3, 1, u)))
    {
      _slots->free(slot, Q7::Cap(), 0);
      throw Q7::Out_of_memory();
    }
  o->set_server(this, slot.cap() | Own_cap_mark);
  return slot;
}

q7_msgtag_t Object_pool::handle_deletion_irq(q7_utcb *u)
{
  // Destroying an object may destroy the ones behind it too: the walk
  // starts again from the head after every destruction.
  Server_object *o = _head;
  while (o)
    if (o->registered() && !cap_valid(Q7::Cap(o->cap_word()), u))
      {
        delete o;
        o = _head;
      }
    else
      o = o->_next;
  return q7_msgtag(Q7::Err_no_reply, 0, 0, 0);
}

long Object_pool::alloc_buffer_demand(Q7::Type_info::Demand_t const &d)
{
  return d.caps <= 1 && !d.flags && !d.mem && !d.ports ? 0 : -22;
}

Q7::Cap Object_pool::get_rcv_cap(int index) const
{
  return index == 0 ? Q7::Cap(Rcv_slot) : Q7::Cap();
}

}
