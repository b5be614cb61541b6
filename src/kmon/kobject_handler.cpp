/*
 * Keeps the debugger's object handlers in two linked lists, typed and generic, and passes requests
 * and keys to them. Requests stop at the first handler that accepts, typed before generic; keys
 * reach every generic handler and then the typed one.
 */
#include "kmon/kobject_handler.h"

#include "kern/kobject_reply.h"

namespace {
Kmon_kobject_handlers handlers;
}

Mword Kmon_request::words() const { return Kobject_reply::words(tag); }

// tail refers to the list's own tail pointer, so the same code fills an empty list's head or the
// last handler's _next. A handler may be added only once, since its _next is reset here.
void Kmon_kobject_handlers::add(Kmon_kobject_handler *h)
{
  Kmon_kobject_handler **&tail = h->_type ? _typed_tail : _generic_tail;
  h->_next = nullptr;
  *tail = h;
  tail = &h->_next;
}

void Kmon_kobject_handlers::clear()
{
  _typed = _generic = nullptr;
  // The tails must go back to the heads, or the next add would write into a forgotten handler.
  _typed_tail = &_typed;
  _generic_tail = &_generic;
}

Kmon_kobject_handler *Kmon_kobject_handlers::find(Kobject *o) const
{
  Kobject_dynamic_type const t = o->dynamic_type();
  Unsigned32 const pos = Unsigned32(reinterpret_cast<char *>(o) - static_cast<char *>(t.start));
  // The first match wins, so a handler for a derived class must be registered before one for its
  // base.
  for (Kmon_kobject_handler *h = _typed; h; h = h->_next)
    {
      Unsigned32 offset;
      if (kobject_cast(t.desc, h->_type, pos, &offset))
        return h;
    }
  return nullptr;
}

Kmon_kobject_handlers &kobj_handlers() { return handlers; }

void kobj_handler_register(Kmon_kobject_handler *h) { handlers.add(h); }

Kmon_kobject_handler *kobj_handler_find(Kobject *o) { return handlers.find(o); }

Mword kobj_invoke(Kobject *o, Kmon_request const &r)
{
  using namespace Kobject_reply;
  if (!o)
    return error(Invalid);
  Mword reply = error(No_opcode);
  if (Kmon_kobject_handler *h = handlers.find(o))
    if (h->invoke(o, &reply, r))
      return reply;
  for (Kmon_kobject_handler *h = handlers.first_generic(); h; h = Kmon_kobject_handlers::next(h))
    if (h->invoke(o, &reply, r))
      return reply;
  // A handler that declined may have written to reply, so the error is built anew.
  return error(No_opcode);
}

bool kobj_handle_key(Kobject *o, int key)
{
  bool handled = false;
  for (Kmon_kobject_handler *h = handlers.first_generic(); h; h = Kmon_kobject_handlers::next(h))
    handled |= h->key(o, key);
  // With |= the call is made even when handled is already true.
  if (Kmon_kobject_handler *const t = handlers.find(o))
    handled |= t->key(o, key);
  return handled;
}

Kobject *kobj_by_id(Mword id)
{
  Kobject_registry_node *const n = Kobject_registry::find_by_id(id);
  if (n == Kobject_registry::head())
    return nullptr;
  return static_cast<Kobject *>(static_cast<Kobject_dbg *>(n));
}
