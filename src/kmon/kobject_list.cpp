/*
 * Supplies the generic list view with the registered kernel objects that pass a filter. Items are
 * Kobject pointers, while the walk runs over registry nodes, so object_of and node_of convert
 * between them. head, seek and valid_item all apply the current filter, which next_mode replaces;
 * opening an item, following its link and its keys are left to the object's handlers.
 */
#include "kmon/kobject_list.h"

#include "kern/irq_object.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kmon/kmon_screen.h"
#include "kmon/kobject_describe.h"
#include "kmon/kobject_handler.h"

namespace {

Kobject *object_of(Kobject_registry_node *n)
{
  return static_cast<Kobject *>(static_cast<Kobject_dbg *>(n));
}

Kobject_registry_node *node_of(Kobject *o) { return static_cast<Kobject_dbg *>(o); }

bool is_task_or_thread(Kobject *o)
{
  return Kmon_kobject_list::is_task(o) || Kmon_kobject_list::is_thread(o);
}

enum : unsigned { Key_row = 3 };

}

Kmon_kobject_list::Mode const Kmon_kobject_list::modes[] = {
  { "[ALL]", nullptr },
  { "[IRQs]", is_irq },
  { "[Tasks + Threads]", is_task_or_thread },
};

unsigned const Kmon_kobject_list::mode_count = sizeof(modes) / sizeof(modes[0]);

Kmon_kobject_list::Kmon_kobject_list() : _mode(&modes[0]), _filter_fn(modes[0].filter) {}

Kmon_kobject_list::Kmon_kobject_list(Filter filter) : _mode(nullptr), _filter_fn(filter) {}

// Tasks and threads are matched by their exact class; a derived class would not pass.
bool Kmon_kobject_list::is_task(Kobject *o) { return o->dynamic_type().desc == &Task::type_desc; }
bool Kmon_kobject_list::is_thread(Kobject *o) { return o->dynamic_type().desc == &Thread::type_desc; }

// Unlike the two tests above, the cast also accepts classes derived from Irq_object.
bool Kmon_kobject_list::is_irq(Kobject *o)
{
  Unsigned32 offset;
  return kobject_cast(o->dynamic_type().desc, &Irq_object::type_desc, 0, &offset);
}

char const *Kmon_kobject_list::mode_name() { return _mode ? _mode->name : "[Objects]"; }

void Kmon_kobject_list::next_mode()
{
  if (!_mode)
    return;
  // After the last mode the first one follows. The item shown before may fail the new filter;
  // valid_item then replaces it with the first accepted one.
  _mode = _mode + 1 < modes + mode_count ? _mode + 1 : modes;
  _filter_fn = _mode->filter;
}

// The registry is a ring closed by its head node, so reaching the head in either direction means
// that no object is left. n itself is tested first, which is why head and seek pass a neighbour
// and not the node they start from.
Kobject *Kmon_kobject_list::accepted_from(Kobject_registry_node *n, int dir) const
{
  Kobject_registry_node *const end = Kobject_registry::head();
  for (; n != end; n = dir > 0 ? n->registry_next : n->registry_prev)
    if (accepts(object_of(n)))
      return object_of(n);
  return nullptr;
}

void *Kmon_kobject_list::head() { return accepted_from(Kobject_registry::head()->registry_next, 1); }

void Kmon_kobject_list::show_item(Strbuf *b, void *item)
{
  kobj_describe(b, nullptr, static_cast<Kobject *>(item), false);
}

int Kmon_kobject_list::seek(int dir, void **item)
{
  Kobject_registry_node *const n = node_of(static_cast<Kobject *>(*item));
  Kobject *const next = accepted_from(dir > 0 ? n->registry_next : n->registry_prev, dir);
  // At either end of the list *item keeps its value, so the caller's position stays valid.
  if (!next)
    return 0;
  *item = next;
  return 1;
}

int Kmon_kobject_list::enter_item(void *item)
{
  Kobject *const o = static_cast<Kobject *>(item);
  Kmon_kobject_handler *const h = kobj_handler_find(o);
  // Without a typed handler the result is 1, whereas a handler without a view gives 0.
  return h ? h->show(o, 1) : 1;
}

void *Kmon_kobject_list::follow_link(void *item)
{
  Kobject *const o = static_cast<Kobject *>(item);
  Kmon_kobject_handler *const h = kobj_handler_find(o);
  // An object without a typed handler links to itself.
  return h ? h->follow_link(o) : o;
}

int Kmon_kobject_list::handle_key(void *item, int key)
{
  Kobject *const o = static_cast<Kobject *>(item);
  // The cursor is placed first so that whatever a handler prints starts at a fixed row.
  dbg_cursor(Key_row, 1);
  return kobj_handle_key(o, key);
}

void *Kmon_kobject_list::valid_item(void *item)
{
  Kobject *const o = static_cast<Kobject *>(item);
  // A null item also leads to the first accepted object, and the result is null only when the
  // filter accepts none.
  return o && accepts(o) ? o : head();
}
