#include "kern/varda0_task.h"

#include "types/static_object.h"

namespace {

Static_object<Varda0_task> the_varda0_task;

}

// The page is found in the largest registered page: the last entry of the
// fit table is the largest order of all.
int Varda0_task::v_lookup(Mword page, Phys_addr *phys, Page_order *order, Mword *attr) const
{
  Page_order const largest = page_order_fit_table()[Fit_table_size - 1];
  Phys_addr const addr = Phys_addr(page) << Config::PAGE_SHIFT;
  *order = largest;
  *phys = addr & ~((Phys_addr(1) << largest) - 1);
  *attr = Identity_attr;
  return 1;
}

Varda0_task *varda0_task(Ram_quota *quota)
{
  if (!the_varda0_task.constructed())
    return the_varda0_task.construct(quota);
  return the_varda0_task.get();
}
