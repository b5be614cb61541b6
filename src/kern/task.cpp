#include "kern/task.h"

// The first area that covers [a, a + size) completely.
Ku_mem const *Task::find_ku_mem(Address a, Mword size) const
{
  enum : Address { Align = 8 };
  if (a & (Align - 1))
    return nullptr;
  Address last = a + size - 1;
  if (last < a)
    return nullptr;

  for (Ku_mem const *m = __atomic_load_n(&_ku_mem_list, __ATOMIC_ACQUIRE); m; m = m->next)
    if (m->u_addr <= a && last <= m->u_addr + m->size - 1)
      return m;
  return nullptr;
}

void Task::push_ku_mem(Ku_mem *m)
{
  Ku_mem *head = __atomic_load_n(&_ku_mem_list, __ATOMIC_RELAXED);
  do
    m->next = head;
  while (!__atomic_compare_exchange_n(&_ku_mem_list, &head, m, true, __ATOMIC_RELEASE,
                                      __ATOMIC_RELAXED));
}
