// The receive-buffer manager: it only grows; slots go back in its destructor.

#include "q7/re/util/br_manager.h"

#include "q7/cap_alloc.h"

namespace Vorq::Util {

q7_umword_t Br_manager::new_item() const
{
  Q7::Cap c = cap_alloc->alloc();
  // 0 reports that no slot was left; it cannot be mistaken for an item, which carries the receive
  // flag.
  return c.is_valid() ? c.cap() | _item_flags | Q7_ITEM_RCV_CAP : 0;
}

Br_manager::~Br_manager()
{
  for (unsigned i = 0; i < _count; ++i)
    cap_alloc->free(Q7::Cap(_items[i] & Q7_FPAGE_BASE_MASK), Q7::Cap(), 0);
}

long Br_manager::alloc_buffer_demand(Q7::Type_info::Demand_t const &d)
{
  if (d.mem || d.ports)
    return -22;
  if (d.caps > Max_caps)
    return -34;
  while (_count < d.caps)
    {
      q7_umword_t item = new_item();
      if (!item)
        return -12;
      // Slots gained before a later failure stay counted, so the destructor still frees them.
      _items[_count++] = item;
      _items[_count] = 0;
    }
  return 0;
}

Q7::Cap Br_manager::get_rcv_cap(int index) const
{
  if (index < 0 || index >= _count)
    return Q7::Cap();
  return Q7::Cap(_items[index] & ~q7_umword_t(0x7ff));
}

long Br_manager::realloc_rcv_cap(int index)
{
  if (index < 0 || index >= _count)
    return -22;
  q7_umword_t item = new_item();
  if (!item)
    return -12;
  // The old slot is not freed here; it stays allocated after the manager forgets it.
  _items[index] = item;
  return 0;
}

void Br_manager::setup_wait(q7_utcb *u) const
{
  u->br[0] = 0;
  // The bound includes the zero after the last item, which ends the list: two items fill br[1] and
  // br[2], and br[3] becomes 0.
  for (unsigned i = 0; i <= _count; ++i)
    u->br[1 + i] = _items[i];
}

}
