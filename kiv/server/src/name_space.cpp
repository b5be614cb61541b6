/*
 * Keeps a sorted tree of named entries for capabilities and for the root task's own objects, and
 * serves it to clients by message and to the root task by direct calls. A message passes from
 * dispatch through the decoder to query, enter or unlink, while resolve walks nested name spaces
 * without messages. An entry is made, given its target by a setter and inserted; drop takes it out
 * and destroys it. Kernel calls reuse the message registers, so a name must be copied out of them
 * before alive is called.
 */
#include "name_space.h"
#include "error_codes.h"

#include <cstring>
#include <new>
#include <typeinfo>

#include "kernel_ops.h"
#include "q7/protocols.h"
#include "q7/runtime_error.h"
#include "kiv_assert.h"
#include "kiv_dbg.h"
#include "ns_request.h"
#include "object_pool.h"
#include "q7/out_stream.h"
#include "q7/re/namespace.h"
#include "q7/task_proto.h"

namespace Kiv {

namespace {

enum : long { Err_again = -11 };

enum : q7_umword_t
{
  Label_write = 0x1,
  // The same bit as Entry::Object, so request flags must be masked before they become entry flags.
  Replace = 0x200,
  Bad_item_bits = 0x3e,
  Item_map_bit = 0x8,
  Grant_into_slot = 0xea,
  Whole_cap = 0x3f,
  Own_task_item = Q7_TASK_CAP | 0x37,
  Large_name = 1024,           // longer names only from the root task's boot modules
};

Q7::Type_info const ns_type = { &typeid(Vorq::Namespace), nullptr, 0, Name_space::Protocol };

// n counts the closing NUL: a name of 1023 bytes still comes from the container, one of 1024 from
// Large_blocks. free_block takes back either kind.
void *alloc_bytes(Malloc_container *from, std::size_t n)
{
  return n <= Large_name ? from->alloc(n, 1) : Large_blocks::alloc(n);
}

Text first_component(Text path)
{
  void const *slash = path.len ? std::memchr(path.p, '/', path.len) : nullptr;
  return slash ? Text{ path.p, std::size_t(static_cast<char const *>(slash) - path.p) } : path;
}

// Read is handed out whatever the entry says, Write only when the entry has both: flags 0x1 give
// 0x4, flags 0x7 give 0x7.
unsigned query_rights(unsigned flags)
{
  unsigned r = Entry::Read;
  if ((flags & (Entry::Write | Entry::Read)) == (Entry::Write | Entry::Read))
    r |= Entry::Write;
  if (flags & Entry::Strong)
    r |= Entry::Strong;
  return r;
}

}

bool Name_order::operator()(Text const &a, Text const &b) const
{
  std::size_t const n = a.len < b.len ? a.len : b.len;
  // An empty name may come with a null pointer, which memcmp must not get. After equal bytes the
  // length decides, so ab sorts before abc.
  int const c = n ? std::memcmp(a.p, b.p, n) : 0;
  return c < 0 || (c == 0 && a.len < b.len);
}

Entry *Entry::make(Malloc_container *from, Text name, unsigned flags)
{
  void *mem = from->alloc(sizeof(Entry));
  if (!mem)
    return nullptr;
  char *buf = static_cast<char *>(alloc_bytes(from, name.len + 1));
  if (!buf)
    {
      free_block(mem);
      return nullptr;
    }
  if (name.len)
    std::memcpy(buf, name.p, name.len);
  buf[name.len] = 0;
  Entry *e = new (mem) Entry();
  e->_name = Text{ buf, name.len };
  e->_flags = flags;
  return e;
}

void Entry::destroy(Entry *e, Object_pool *pool)
{
  free_block(const_cast<char *>(e->_name.p));
  // Only set_cap_copy gives the entry a slot of its own; a capability from set_cap stays with its
  // giver.
  if ((e->_flags & Own_copy) && e->_cap.is_valid())
    pool->slots()->free(e->_cap, Q7::Cap(Q7_TASK_CAP), Object_pool::Unmap_everywhere);
  // A living object still knows the address of this reference, so it must be taken off before the
  // entry's memory goes.
  if (Server_object *o = e->_obj.get())
    o->remove_weak_ref(&e->_obj);
  e->~Entry();
  free_block(e);
}

Q7::Cap Entry::cap() const
{
  if (!holds_object())
    return _cap;
  Server_object const *o = object();
  return o ? o->obj_cap() : Q7::Cap();
}

void Entry::set_object(Server_object *o)
{
  KIV_ASSERT("kiv/server/src/name_space", !valid());
  o->add_weak_ref(&_obj);
  _flags |= Valid | Object;
}

void Entry::set_epiface(q7_umword_t label)
{
  KIV_ASSERT("kiv/server/src/name_space", !valid());
  // The label holds the object's address with rights in its two lowest bits, which are cleared
  // before the cast.
  auto *o = dynamic_cast<Server_object *>(reinterpret_cast<Q7::Epiface *>(label & ~q7_umword_t(3)));
  if (label < 4 || !o)
    throw Q7::Runtime_error(Err_invalid);
  set_object(o);
  // Rights can only shrink here: entry flags 0x7 with a label ending in binary 01 lose Strong and
  // keep Write and Read.
  _flags &= ~((label & Write ? 0u : unsigned(Write)) | (label & Strong ? 0u : unsigned(Strong)));
}

void Entry::set_cap_copy(Object_pool *pool, Q7::Cap received, q7_utcb *u)
{
  KIV_ASSERT("kiv/server/src/name_space", !valid());
  // The receive slot is fixed and serves later messages too, so the entry needs the capability in
  // a slot of its own.
  Q7::Cap const slot = pool->slots()->alloc();
  if (slot.is_valid() && received.is_valid())
    {
      u->mr[0] = 0;
      u->mr[1] = slot.cap() | Grant_into_slot;
      u->mr[2] = received.cap() | Whole_cap;
      u->mr[3] = Q7_ITEM_MAP;
      u->mr[4] = Own_task_item;
      Q7::call(Q7::Cap(Q7_TASK_CAP), q7_msgtag(Q7_PROTO_TASK, 3, 1, 0), u);
    }
  _cap = slot;
  _flags = (_flags | Valid | Own_copy) & ~unsigned(Object);
}

void Entry::set_cap(Q7::Cap c)
{
  KIV_ASSERT("kiv/server/src/name_space", !valid());
  _cap = c;
  _flags |= Valid;
}

Name_space::Name_space(Object_pool *pool, Malloc_container *from, Server_object *behind)
: Server_object(pool, behind), _from(from)
{}

Name_space::~Name_space()
{
  while (Entry *e = _tree.root())
    drop(e);
}

Q7::Type_info::Demand_t Name_space::buffer_demand() const
{
  Q7::Type_info::Demand_t d;
  d.caps = 1;
  return d;
}

void Name_space::drop(Entry *e)
{
  // The tree finds the node by the entry's own name, so removal must come before the name buffer
  // is freed.
  _tree.remove(e->name());
  Entry::destroy(e, pool());
}

bool Name_space::add(Entry *e)
{
  if (_tree.insert(e).inserted)
    return true;
  Entry::destroy(e, pool());
  return false;
}

bool Name_space::add_static(Text name, unsigned flags, Server_object *o)
{
  if (find(name))
    return false;
  Entry *e = Entry::make(_from, name, flags | Entry::Static);
  if (!e)
    throw Q7::Out_of_memory();
  e->set_object(o);
  return add(e);
}

bool Name_space::add_static(Text name, unsigned flags, Q7::Cap c)
{
  if (find(name))
    return false;
  Entry *e = Entry::make(_from, name, flags | Entry::Static);
  if (!e)
    throw Q7::Out_of_memory();
  e->set_cap(c);
  return add(e);
}

// An object entry is judged by its gate alone; a valid plain capability costs a kernel call
// through u, which overwrites message registers.
bool Name_space::alive(Entry const *e, q7_utcb *u) const
{
  Q7::Cap const c = e->cap();
  return c.is_valid() && (e->holds_object() || cap_valid(c, u));
}

q7_msgtag_t Name_space::dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u)
{
  int const proto = q7_msgtag_label(tag);
  if (proto == Q7_PROTO_META)
    return Q7::handle_meta_request(ns_type, tag, u);
  if (proto != Protocol)
    return answer(Err_unknown_proto);
  Ns_request r;
  if (long const err = decode_ns_request(tag, u, &r))
    return answer(err);
  switch (r.op)
    {
    case Ns_request::Op_query:
      return query(r.name, u);
    case Ns_request::Op_register:
      return answer(enter(label, r, u));
    default:
      return answer(unlink(label, r.name));
    }
}

q7_msgtag_t Name_space::query(Text name, q7_utcb *u)
{
  // The name lies in the message registers, which alive and the reply below overwrite. Decoding
  // cuts it to Max_name bytes, so it fits.
  char buf[Ns_request::Max_name];
  std::memcpy(buf, name.p, name.len);
  Text const path{ buf, name.len };
  Text const first = first_component(path);
  Entry *e = find(first);
  if (!e)
    return answer(Err_noent);
  // An entry registered without a capability, or one whose object is gone, is answered with
  // Err_again and stays in the tree.
  if (!e->valid() || (e->holds_object() && !e->object()))
    return answer(Err_again);
  if (!alive(e, u))
    {
      if (!e->is_static())
        drop(e);
      return answer(Err_noent);
    }
  unsigned const rights = query_rights(e->flags());
  bool const partly = first.len < path.len;
  // For a/b/c the entry found is a, and the reply carries the rest b/c with result 0x20; for a
  // alone the rest is empty and the result 0.
  Text const rest = partly ? path.from(first.len + 1) : Text{};
  long const reply_words = query_reply_words(rest.len);
  if (reply_words < 0)
    return answer(reply_words);
  unsigned const words = unsigned(reply_words);
  long const result = partly ? long(Partly_resolved) : 0L;
  if (dbg_ns.is_on())
    dbg_ns.printf(" result = %lx flgs=%x strg=%d\n", (unsigned long)result, rights,
                  int((e->flags() & Entry::Strong) != 0));
  Q7::Cap const c = e->cap();
  u->mr[0] = 0;
  u->mr[1] = rest.len;
  if (rest.len)
    std::memcpy(&u->mr[2], rest.p, rest.len);
  u->mr[words] = Q7_ITEM_MAP;
  u->mr[words + 1] = q7_obj_fpage(c.cap(), rights);
  return answer(result, words, 1);
}

long Name_space::enter(q7_umword_t label, Ns_request const &r, q7_utcb *u)
{
  if (!(label & Label_write))
    return Err_no_right;
  if (r.name.empty() || std::memchr(r.name.p, '/', r.name.len)
      || (r.has_item && (r.item[0] & Bad_item_bits) == Bad_item_bits))
    return Err_invalid;
  char buf[Ns_request::Max_name];
  std::memcpy(buf, r.name.p, r.name.len);
  Text const name{ buf, r.name.len };

  Entry *old = find(name);
  if (old && old->is_static())
    return Err_exists;
  // Without Replace, only an entry with a live target blocks the name; a placeholder or a dead one
  // gives way. Static entries were refused above, even with Replace.
  if (old && old->valid() && !(r.flags & Replace) && alive(old, u)
      && !(old->holds_object() && !old->object()))
    return Err_exists;

  // The new entry is complete before the old one goes, so a failure up to that point leaves the
  // old binding in the tree.
  Entry *e = Entry::make(_from, name, r.flags & Entry::Rights);
  if (!e)
    return Err_nomem;
  try
    {
      q7_umword_t const kind = r.item[0] & Rcv_item::Kind_mask;
      // Without an item the entry stays not valid: it holds the name until a later register
      // replaces it.
      if (!r.has_item)
        ;
      else if (kind == Rcv_item::Local_object)
        e->set_epiface(r.item[1]);
      else if (kind == Rcv_item::Cap_received)
        e->set_cap_copy(pool(), Q7::Cap(Object_pool::Rcv_slot), u);
      else if (r.item[0] & Item_map_bit)
        throw Q7::Runtime_error(Err_invalid);
    }
  catch (Q7::Runtime_error const &err)
    {
      Entry::destroy(e, pool());
      return err.err_no();
    }
  if (old)
    drop(old);
  bool const r_ok = _tree.insert(e).inserted;
  KIV_ASSERT("kiv/server/src/name_space", r_ok);
  return 0;
}

long Name_space::unlink(q7_umword_t label, Text name)
{
  if (!(label & Label_write))
    return Err_no_right;
  Entry *e = find(first_component(name));
  if (!e)
    return Err_noent;
  if (e->is_static())
    return Err_access;
  drop(e);
  return 0;
}

Entry *Name_space::resolve(Text path)
{
  if (dbg_ns.is_on())
    dbg_ns.printf("resolve '%.*s': ", int(path.len), path.p);
  Name_space *ns = this;
  for (;;)
    {
      Text const c = first_component(path);
      if (dbg_ns.is_on())
        dbg_ns.print_raw(" '%.*s'", int(c.len), c.p);
      Entry *e = ns->find(c);
      if (!e || !e->holds_object())
        {
          if (dbg_ns.is_on())
            dbg_ns.print_raw(": resolution failed: '%.*s' remaining\n", int(path.len), path.p);
          return nullptr;
        }
      Server_object *o = e->object();
      // The entry is returned although its object is gone, so callers must check object()
      // themselves.
      if (!o)
        return e;
      auto *next = dynamic_cast<Name_space *>(o);
      // An object that is no name space ends the walk even when components remain: a/b then yields
      // the entry a.
      if (c.len == path.len || !next)
        {
          if (dbg_ns.is_on())
            dbg_ns.print_raw(": found object: %p (%s)\n", static_cast<void *>(o),
                             typeid(Server_object const *).name());
          return e;
        }
      ns = next;
      path = path.from(c.len + 1);
    }
}

void Name_space::dump(Q7::Out_stream &s, bool recursive, unsigned depth) const
{
  _tree.find_first([&](Entry const *e) {
    for (unsigned i = 0; i <= depth; ++i)
      s << "  ";
    s.write(e->name().p, e->name().len);
    s << " -> [C:" << Q7::hex << (unsigned long)e->cap().cap() << "]";
    if (e->holds_object())
      s << " o=" << (unsigned long)reinterpret_cast<Addr>(e->object());
    s << " f=" << Q7::dec << e->flags() << "\n";
    if (auto const *sub = recursive ? dynamic_cast<Name_space const *>(e->object()) : nullptr)
      sub->dump(s, true, depth + 1);
    return false;
  });
}

Name_space &root_name_space(Object_pool *pool)
{
  // Made with the pool of the first call; later calls get the same name space whatever pool they
  // pass. It is never destroyed.
  static Name_space *ns = new (&Kiv_alloc::instance()) Name_space(pool, &Kiv_alloc::instance());
  return *ns;
}

}
