/*
 * Keeps the static kernel objects in an array indexed by slot minus First, so slot 6 is entry 1.
 */
#include "kern/initial_kobjects.h"

#include "kern/assert.h"

namespace {
Kobject_iface *_v[Initial_kobjects::Last - Initial_kobjects::First + 1];
}

void Initial_kobjects::register_obj(Kobject_iface *o, Mword c)
{
  assert(c >= First && c <= Last);
  c -= First;
  assert(!_v[c]);
  _v[c] = o;
}

Kobject_iface *Initial_kobjects::obj(Mword c)
{
  assert(c >= First && c <= Last);
  return _v[c - First];
}
