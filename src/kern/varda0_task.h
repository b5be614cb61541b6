#pragma once
// The root pager's task owns all physical memory: every page of its space is
// present, mapped one to one to the same physical address at the largest
// page size, with all rights. Mapping out of it hands out physical memory.
// It is a Task like every other; only its view of its space differs.

#include "kern/task.h"

class Varda0_task final : public Task
{
public:
  enum : Mword
  {
    // All rights with the user bit, normal write-back memory.
    Identity_attr = 0xf | (0x20 << Attr_type_shift),
  };

  explicit Varda0_task(Ram_quota *quota) : Task(quota, Perm_all) {}

  Address walk(Address virt) const override { return virt; }
  int v_lookup(Mword page, Phys_addr *phys, Page_order *order, Mword *attr) const override;
  int is_varda0() const override { return 1; }
};

// The root pager's task, statically allocated and constructed on the first
// call with quota; later calls return it.
Varda0_task *varda0_task(Ram_quota *quota);
