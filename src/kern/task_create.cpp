// The factory's creation functions of tasks.

#include "kern/task.h"

#include "q7/msgtag.h"

namespace {

enum : Mword
{
  Min_words = 3,    // the kind, a typed-argument header, the UTCB area
  Utcb_area = 2,    // the word that names the UTCB area, 0 for none
};

// A task with both tables; null, with nothing left charged, when either
// cannot be had.
Task *new_task(Ram_quota *quota)
{
  Task *const t = Task::create(quota);
  if (t && !t->initialize())
    {
      delete t;
      return nullptr;
    }
  return t;
}

}

Kobject_iface *create_task(Ram_quota *quota, Task *, Mword tag, Mword *utcb, Mword *out,
                           int *err, Mword *reply_words)
{
  if (q7_msgtag_words(tag) < Min_words)
    {
      *err = 22;
      return nullptr;
    }
  *err = 12;
  Task *const t = new_task(quota);
  if (!t)
    return nullptr;
  if (t->map_kernel_user_pages() < 0)
    {
      delete t;
      return nullptr;
    }

  Mword area = utcb[Utcb_area];
  if (!area)
    return t;
  if (int const e = t->alloc_ku_mem(&area))
    {
      *err = -e;
      delete t;
      return nullptr;
    }
  out[0] = area;
  *reply_words = 1;
  return t;
}

Kobject_iface *create_vm(Ram_quota *quota, Task *, Mword, Mword *, Mword *, int *err,
                         Mword *)
{
  *err = 12;
  return new_task(quota);
}
