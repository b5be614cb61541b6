#pragma once
// The debugger's view handlers of kernel objects: a typed handler serves
// the objects of one class (and of the classes derived from it), a generic
// handler every object. Requests of the debugger object about an object go
// to its typed handler first, then to the generic ones. Handlers are static
// objects, registered while the kernel boots and never removed.

#include "kern/kobject.h"
#include "types/types.h"

struct Kmon_object_record;
class Task;
struct Strbuf;

// A request of the debugger object about one object: the message's tag
// and words (op in word 0), the words of the reply, and the task that
// called (whose memory a request may write).
struct Kmon_request
{
  Mword tag;
  Mword const *in;
  Mword *out;
  Task *caller;

  Mword words() const;
};

class Kmon_kobject_handler
{
public:
  // type is the class served, null for a generic handler.
  explicit Kmon_kobject_handler(Kobject_type_desc const *type) : _type(type) {}
  virtual ~Kmon_kobject_handler() = default;
  Kmon_kobject_handler(Kmon_kobject_handler const &) = delete;
  Kmon_kobject_handler &operator=(Kmon_kobject_handler const &) = delete;

  // Handles r about o: true with *reply_tag set when the request is the
  // handler's.
  virtual bool invoke(Kobject *o, Mword *reply_tag, Kmon_request const &r) { return false; }
  // Prints o's full view; level 1 when the object list opened it. 0 when
  // the handler has no view.
  virtual int show(Kobject *o, int level) { return 0; }
  // Appends to o's line in the views.
  virtual void short_text(Strbuf *b, Kobject *o, bool dense) {}
  // Fills the kind and the kind's bytes of o's object record: true when
  // it did.
  virtual bool object_info(Kmon_object_record *r, Kobject *o) { return false; }
  // The object Tab in the object list jumps to.
  virtual Kobject *follow_link(Kobject *o) { return o; }
  // A key in the object list on o: true when handled.
  virtual bool key(Kobject *o, int key) { return false; }
  // A text for the second line of o's description, or null.
  virtual char const *extra_text(Kobject *o) { return nullptr; }

  Kobject_type_desc const *type() const { return _type; }

private:
  friend class Kmon_kobject_handlers;
  Kmon_kobject_handler *_next = nullptr;
  Kobject_type_desc const *_type;
};

// The registered handlers, typed and generic, each in registration order.
class Kmon_kobject_handlers final
{
public:
  void add(Kmon_kobject_handler *h);
  // The first typed handler of o's class or of one of its bases, or null.
  Kmon_kobject_handler *find(Kobject *o) const;
  Kmon_kobject_handler *first_generic() const { return _generic; }
  Kmon_kobject_handler *first_typed() const { return _typed; }
  static Kmon_kobject_handler *next(Kmon_kobject_handler *h) { return h->_next; }
  // Forgets every handler (host tests build their own).
  void clear();

private:
  Kmon_kobject_handler *_typed = nullptr;
  Kmon_kobject_handler **_typed_tail = &_typed;
  Kmon_kobject_handler *_generic = nullptr;
  Kmon_kobject_handler **_generic_tail = &_generic;
};

Kmon_kobject_handlers &kobj_handlers();
void kobj_handler_register(Kmon_kobject_handler *h);
Kmon_kobject_handler *kobj_handler_find(Kobject *o);

// The reply tag of request r about o: -22 without an object, -38 when no
// handler takes the request.
Mword kobj_invoke(Kobject *o, Kmon_request const &r);

// Offers key in a view on o to every generic handler and to o's typed
// handler: whether one of them handled it.
bool kobj_handle_key(Kobject *o, int key);

// The object with debug id id, or null.
Kobject *kobj_by_id(Mword id);
