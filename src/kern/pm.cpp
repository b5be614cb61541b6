// The boot CPU's list of power-management clients.

#include "kern/pm.h"

#include "kern/assert.h"

Pm_object *Pm_object::_first;
Pm_object *Pm_object::_last;

void Pm_object::register_pm()
{
  // A sole element has both links null, just like an unlisted one; only the comparison with _first
  // tells them apart.
  assert_text(_next == nullptr && _prev == nullptr && _first != this,
              "cxx::D_list_item_policy::next(this) == nullptr");
  _prev = _last;
  if (_last)
    _last->_next = this;
  else
    _first = this;
  _last = this;
}
