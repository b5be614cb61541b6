#pragma once
// Names for capabilities and for the root task's own objects, served
// through the name-space protocol and resolved locally, path component by
// path component.

#include "malloc.h"
#include "q7/re/util/avl_tree.h"
#include "server_object.h"
#include "ns_request.h"
#include "text.h"

namespace Q7 {
class Out_stream;
}

namespace Kiv {

class Entry : public cxx::Avl_tree_node
{
public:
  enum : unsigned
  {
    Write = 0x1,
    Strong = 0x2,
    Read = 0x4,
    Rights = 0xf,
    Valid = 0x100,
    Object = 0x200,
    Own_copy = 0x400,
    Static = 0x800,
  };

  // name is copied into a buffer of from; null when none can be had.
  static Entry *make(Malloc_container *from, Text name, unsigned flags);
  // Gives back the name, the own copy of the capability and the weak
  // reference, then the entry's memory.
  static void destroy(Entry *e, Object_pool *pool);

  Text name() const { return _name; }
  unsigned flags() const { return _flags; }
  bool valid() const { return _flags & Valid; }
  bool is_static() const { return _flags & Static; }
  bool holds_object() const { return _flags & Object; }
  Server_object *object() const { return _obj.get(); }
  // The capability the entry stands for: its object's gate, or the
  // invalid capability when the object is gone.
  Q7::Cap cap() const;

  // The four ways an entry becomes valid.
  void set_object(Server_object *o);
  void set_epiface(q7_umword_t label);
  void set_cap_copy(Object_pool *pool, Q7::Cap received, q7_utcb *u);
  void set_cap(Q7::Cap c);

private:
  Entry() = default;
  friend struct Entry_key;

  Text _name;
  unsigned _flags = 0;
  Q7::Cap _cap;
  cxx::Weak_ref<Server_object> _obj;
};

struct Entry_key
{
  using Key_type = Text;
  static Text const &key_of(Entry const *e) { return e->_name; }
};

// By the bytes of the shorter name, then the shorter first.
struct Name_order
{
  bool operator()(Text const &a, Text const &b) const;
};

class Name_space : public Server_object, public Q_object
{
public:
  enum : long { Protocol = 0x4001, Partly_resolved = 0x20 };

  // Entries and their names come from `from`.
  Name_space(Object_pool *pool, Malloc_container *from, Server_object *behind = nullptr);
  ~Name_space() override;

  q7_msgtag_t dispatch(q7_msgtag_t tag, q7_umword_t label, q7_utcb *u) override;
  Q7::Type_info::Demand_t buffer_demand() const override;

  // A static entry for the root task's own use: bound to o, or to c. False
  // when the name is taken (nothing changes then).
  bool add_static(Text name, unsigned flags, Server_object *o);
  bool add_static(Text name, unsigned flags, Q7::Cap c);

  Entry *find(Text name) const { return _tree.find_node(name); }
  // Calls f with every entry in ascending name order.
  template<typename F>
  void for_each(F &&f) const
  {
    _tree.find_first([&](Entry const *e) {
      f(e);
      return false;
    });
  }
  // Walks path through the root task's own name spaces; null when a
  // component has no object entry.
  Entry *resolve(Text path);
  void dump(Q7::Out_stream &s, bool recursive, unsigned depth) const;

private:
  q7_msgtag_t query(Text name, q7_utcb *u);
  long enter(q7_umword_t label, Ns_request const &r, q7_utcb *u);
  long unlink(q7_umword_t label, Text name);
  bool alive(Entry const *e, q7_utcb *u) const;
  void drop(Entry *e);
  bool add(Entry *e);

  Malloc_container *_from;
  cxx::Avl_tree<Entry, Entry_key, Name_order> _tree;
};

// The root task's root name space, made on first use.
Name_space &root_name_space(Object_pool *pool);

}
