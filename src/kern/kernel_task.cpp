/*
 * Keeps the kernel task in static storage and gives it the kernel page directory's first-level
 * table as its space.
 */
#include "kern/kernel_task.h"

#include "kern/ram_quota.h"
#include "kern/task.h"
#include "kern/arm/kernel_pdir.h"
#include "types/static_object.h"

namespace {

Static_object<Task> the_kernel_task;

}

void init_kernel_task()
{
  Ram_quota *root = Ram_quota::root();
  Task *t = the_kernel_task.construct(root);
  t->init_kernel_space(root, Kernel_pdir::kdir->l1());
}

Task *kernel_task()
{
  return the_kernel_task.get();
}
