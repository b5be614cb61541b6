/*
 * Hands out capability slots from a bitmap in which a set bit means taken. Bits change by single
 * atomic operations, so two threads cannot take the same slot; the hint is a plain field that only
 * decides where a search starts. Freeing unmaps the capability before it clears the bit, because
 * the slot can be taken again from then on.
 */
#include "q7/re/util/bitmap_cap_alloc.h"

#include "q7/panic.h"

namespace Vorq::Util {

namespace {

enum : unsigned { Slot_shift = 12, Word_bits = 32 };

std::uint32_t bit(unsigned i) { return std::uint32_t(1) << (i % Word_bits); }

}

bool Cap_alloc::try_take(unsigned i)
{
  // The old word tells who won: only the caller that found the bit clear has the slot.
  return !(__atomic_fetch_or(&_bits[i / Word_bits], bit(i), __ATOMIC_RELAXED) & bit(i));
}

bool Cap_alloc::is_allocated(unsigned i) const
{
  return __atomic_load_n(&_bits[i / Word_bits], __ATOMIC_RELAXED) & bit(i);
}

Q7::Cap Cap_alloc::alloc()
{
  unsigned const hint = _hint;
  for (unsigned i = hint; i < _size; ++i)
    if (try_take(i))
      {
        _hint = i + 1;
        // With a bias of 8, bit 3 becomes slot 11, capability 0xb000.
        return Q7::Cap((i + _bias) << Slot_shift);
      }
  // The second pass covers every slot below the old hint, the one just
  // below it included.
  for (unsigned i = 0; i < hint && i < _size; ++i)
    if (try_take(i))
      {
        _hint = i + 1;
        return Q7::Cap((i + _bias) << Slot_shift);
      }
  return Q7::Cap();
}

bool Cap_alloc::owns(Q7::Cap c) const
{
  unsigned const index = c.cap() >> Slot_shift;
  return c.is_valid() && index >= _bias && index - _bias < _size;
}

void Cap_alloc::free(Q7::Cap c, Q7::Cap task, q7_umword_t unmap_flags)
{
  if (!owns(c))
    return;
  unsigned const i = (c.cap() >> Slot_shift) - _bias;
  if (!is_allocated(i))
    vorq_panic("include/q7/re/util/bitmap_cap_alloc:92: Assertion \"_items.is_allocated(idx)\" "
               "failed.\n");
  if (task.is_valid())
    Q7::task_unmap(task, unmap_flags, q7_obj_fpage(c.cap(), Q7_FPAGE_RWX), q7_current_utcb());
  if (i < _hint)
    _hint = i;
  __atomic_fetch_and(&_bits[i / Word_bits], ~bit(i), __ATOMIC_RELAXED);
}

bool Cap_alloc::release(Q7::Cap c, Q7::Cap task, q7_umword_t unmap_flags)
{
  free(c, task, unmap_flags);
  return true;
}

}
