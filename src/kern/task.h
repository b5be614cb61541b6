#pragma once
// A protection domain: an address space, the kernel-user memory areas in
// which its threads' UTCBs live, and the count of what keeps it alive.

#include "kern/space.h"
#include "types/types.h"

// One kernel-user memory area: kernel memory also mapped into the task.
struct Ku_mem
{
  Ku_mem *next;
  Address u_addr;   // where the task sees it
  void *k_addr;     // where the kernel sees it
  Mword size;       // bytes
};

class Task : public Space
{
public:
  // A task with one reference, the creator's; its memory is charged to
  // quota. Only tasks given task_perms take part in mapping.
  explicit Task(Ram_quota *quota, Unsigned8 task_perms = 0) : Space(quota, task_perms) {}

  // The area that holds [a, a + size), or null; a must be 8-byte aligned.
  Ku_mem const *find_ku_mem(Address a, Mword size) const;
  // Adds an area at the head of the list.
  void push_ku_mem(Ku_mem *m);

  // Whether the virtual GIC CPU interface is mapped into the task.
  bool uses_vgic() const { return _uses_vgic; }

private:
  Ku_mem *_ku_mem_list = nullptr;
  Unsigned8 _uses_vgic = 0;
};
