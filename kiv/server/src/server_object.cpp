/*
 * Keeps a served object's ties to the outside and undoes them at its end: its place in the pool's
 * list, the weak references to it and its gate. Both lists store the address of the pointer
 * leading to an entry, so removal needs no search and no special case for the first one. The first
 * weak reference to a registered object makes a second capability to its gate, which goes with the
 * last one.
 */
#include "server_object.h"

#include "object_pool.h"
#include "q7/protocols.h"
#include "q7/task_proto.h"
#include "q7/thread_proto.h"

namespace Kiv {

namespace {

enum : q7_umword_t
{
  Op_map = 0,
  Map_into_slot = 0xe8,       // the receiving slot's word: grant nothing, all rights
  Gate_fpage_rights = 0x3f,
  Own_task_item = Q7_TASK_CAP | 0x37,
  Senders_label_mask = 0xfffffffc,
  Senders_clear_none = 0xffffffff,
  Slot_bits = 0xfff,
};

// Empties slot c, also in every task that got it from here, and gives it
// back to the pool's allocator.
void release_slot(Object_pool *pool, Q7::Cap c, q7_umword_t flags)
{
  pool->slots()->free(Q7::Cap(c.cap() & ~Slot_bits), Q7::Cap(Q7_TASK_CAP), flags);
}

}

Server_object::Server_object(Object_pool *pool, Server_object *behind) : _pool(pool)
{
  Server_object **at = behind ? &behind->_next : &pool->_head;
  _next = *at;
  if (_next)
    _next->_prev_link = &_next;
  _prev_link = at;
  *at = this;
}

void Server_object::add_weak_ref(cxx::Weak_ref_base *r)
{
  // Without a gate or a free slot the reference is still linked, just without a second capability.
  if (!_weak_refs && registered())
    {
      Q7::Cap const slot = _pool->slots()->alloc();
      if (slot.is_valid())
        {
          _second_cap = slot;
          q7_utcb *u = q7_current_utcb();
          u->mr[0] = Op_map;
          u->mr[1] = slot.cap() | Map_into_slot;
          u->mr[2] = obj_cap().cap() | Gate_fpage_rights;
          u->mr[3] = Q7_ITEM_MAP;
          u->mr[4] = Own_task_item;
          Q7::call(Q7::Cap(Q7_TASK_CAP), q7_msgtag(Q7_PROTO_TASK, 3, 1, 0), u);
        }
    }
  r->target = this;
  r->next = _weak_refs;
  if (_weak_refs)
    _weak_refs->prev_link = &r->next;
  r->prev_link = &_weak_refs;
  _weak_refs = r;
}

void Server_object::remove_weak_ref(cxx::Weak_ref_base *r)
{
  // A null prev_link means r is in no list, so a second removal relinks nothing.
  if (r->prev_link)
    {
      *r->prev_link = r->next;
      if (r->next)
        r->next->prev_link = r->prev_link;
    }
  r->next = nullptr;
  r->prev_link = nullptr;
  if (!_weak_refs && _second_cap.is_valid())
    {
      release_slot(_pool, _second_cap, Object_pool::Unmap_everywhere);
      _second_cap = Q7::Cap();
    }
}

void Server_object::clear_weak_refs()
{
  while (cxx::Weak_ref_base *r = _weak_refs)
    {
      _weak_refs = r->next;
      if (_weak_refs)
        _weak_refs->prev_link = &_weak_refs;
      r->next = nullptr;
      r->prev_link = nullptr;
      // Holders find a null target once the object is gone, not a dangling address.
      r->target = nullptr;
    }
}

void Server_object::unlink()
{
  if (!_prev_link)
    return;
  *_prev_link = _next;
  if (_next)
    _next->_prev_link = _prev_link;
  _next = nullptr;
  _prev_link = nullptr;
}

Server_object::~Server_object()
{
  clear_weak_refs();
  if (_second_cap.is_valid())
    {
      release_slot(_pool, _second_cap, Object_pool::Unmap_everywhere);
      _second_cap = Q7::Cap();
    }
  if (registered())
    {
      // The gate is deleted before the senders are redirected, so no new request can queue through
      // it under the old label in between.
      release_slot(_pool, obj_cap(), Object_pool::Unmap_and_delete);
      q7_utcb *u = q7_current_utcb();
      u->mr[0] = Q7_THREAD_OP_MODIFY_SENDERS;
      // Leaves the two low bits, which handle_request strips as well, out of the comparison: a
      // sender with label 0x8003 matches the object at 0x8000.
      u->mr[1] = Senders_label_mask;
      u->mr[2] = label();
      u->mr[3] = Senders_clear_none;
      u->mr[4] = _pool->null_handler()->label();
      Q7::call(_pool->thread(), q7_msgtag(Q7_PROTO_THREAD, 5, 0, 0), u);
    }
  clear_weak_refs();
  unlink();
}

}
