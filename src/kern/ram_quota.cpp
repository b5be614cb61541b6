#include "kern/ram_quota.h"

Ram_quota *Ram_quota::_root;

bool Ram_quota::alloc_counted(Mword bytes)
{
  // Lock-free charge: a dead quota or one that would pass its limit refuses.
  Unsigned32 old = __atomic_load_n(&_used, __ATOMIC_RELAXED);
  do
    {
      if (old & Dead_mark)
        return false;
      Unsigned32 const charged = old + Unsigned32(bytes);
      Unsigned32 const holds = __atomic_load_n(&_holds, __ATOMIC_RELAXED);
      // A limit of 2 GiB or more must not let the count reach the dead mark.
      if (_limit + holds < charged || (charged & Dead_mark))
        return false;
    }
  while (!__atomic_compare_exchange_n(&_used, &old, old + Unsigned32(bytes), false,
                                      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
  return true;
}

bool Ram_quota::hold_counted()
{
  // Counted before the unit is there: a charge racing with it may pass the
  // limit by that unit, which is no memory.
  __atomic_add_fetch(&_holds, 1, __ATOMIC_SEQ_CST);
  Unsigned32 old = __atomic_load_n(&_used, __ATOMIC_RELAXED);
  do
    if (old & Dead_mark)
      {
        __atomic_sub_fetch(&_holds, 1, __ATOMIC_SEQ_CST);
        return false;
      }
  while (!__atomic_compare_exchange_n(&_used, &old, old + 1, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_RELAXED));
  return true;
}

void Ram_quota::init_root(Ram_quota *q)
{
  q->_parent = nullptr;
  q->_used = 0;
  q->_limit = 0;
  _root = q;
}
