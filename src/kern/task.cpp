/*
 * Allocates tasks from a slab against a RAM quota, tears them down, and keeps each task's list of
 * kernel-user areas. init_slab must run before create, and initialize must succeed before the task
 * has tables. Lookups walk the area list without a lock while push_ku_mem adds at its head.
 */
#include "kern/task.h"

#include "kern/kmem_slab.h"
#include "kern/map_fpage.h"
#include "kern/ram_quota.h"
#include "kern/reap_list.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"
#include "types/placement_new.h"
#include "types/static_object.h"

namespace {

Kobject_type_desc::Base const task_bases[] = { { &Kobject::type_desc, 0 } };

Static_object<Kmem_slab> task_slab;

enum : Mword
{
  Whole_space_all_rights = 0xfcf,
  Teardown_unmap = Unmap_self | Unmap_delete_all | 0x2,
};

}

Kobject_type_desc const Task::type_desc = { task_bases, 1, sizeof(Task) };

void Task::init_slab()
{
  task_slab.construct(sizeof(Task), alignof(Task), "Task");
}

Task *Task::create(Ram_quota *quota)
{
  if (!quota->alloc(sizeof(Task)))
    return nullptr;
  void *m = task_slab->alloc();
  if (!m)
    {
      quota->free(sizeof(Task));
      return nullptr;
    }
  Task *t = new (m) Task(quota, Perm_all);
  // Set only after construction: the destructor returns the quota charge for marked tasks alone,
  // so a task built elsewhere gives back nothing it never paid.
  t->_from_slab = 1;
  return t;
}

bool Task::initialize()
{
  return init_user_tables() && obj_space()->alloc_dir();
}

void Task::operator delete(void *p)
{
  task_slab->free(p);
}

// The address space's tables and the capability table's pages go with the
// bases; the areas' mappings go with the tables, so they are not undone.
Task::~Task()
{
  TRACE_POINT(kobj_del, tbuf_record_deleted(r, this, ram_quota()));
  free_ku_mem_list();
  if (_from_slab)
    ram_quota()->free(sizeof(Task));
}

void Task::destroy(Reap_list *reap)
{
  Kobject::destroy(reap);
  unmap_fpage(this, q7_fpage(Whole_space_all_rights), Teardown_unmap, reap);
}

// The first area that covers [a, a + size) completely.
Ku_mem const *Task::find_ku_mem(Address a, Mword size) const
{
  enum : Address { Align = 8 };
  if (a & (Align - 1))
    return nullptr;
  // The last byte, not the end: a = 0xfffff000 with size 0x1000 gives 0xffffffff, where an
  // exclusive end would wrap to 0. A wrapping range is refused below.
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
  // A failed swap reloads head, so next is set again. Release pairs with the acquire in
  // find_ku_mem, which then sees a filled-in record.
  while (!__atomic_compare_exchange_n(&_ku_mem_list, &head, m, true, __ATOMIC_RELEASE,
                                      __ATOMIC_RELAXED));
}
