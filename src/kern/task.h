#pragma once
// A protection domain: an address space, the kernel-user memory areas in
// which its threads' UTCBs live, and the count of what keeps it alive.

#include "kern/space.h"
#include "types/types.h"

class Ram_quota;

// One kernel-user memory area: kernel memory also mapped into the task.
struct Ku_mem
{
  Ku_mem *next;
  Address u_addr;   // where the task sees it
  void *k_addr;     // where the kernel sees it
  Mword size;       // bytes

  // A record from the slab, charged to quota; null when either refuses.
  static Ku_mem *alloc(Ram_quota *quota);
  static void free(Ram_quota *quota, Ku_mem *m);
  // Builds the slab of records (once, after Kmem_alloc exists).
  static void init_slab();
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
  // Adds an area of zeroed kernel memory, mapped where the memory flexpage
  // *fpage says (4 KiB to 128 KiB), charged to the task's quota; *fpage
  // becomes the recorded form. 0, -22 for a bad flexpage, -12 without
  // memory, -17 when part of the range is mapped already.
  int alloc_ku_mem(Mword *fpage);

  // Whether the virtual GIC CPU interface is mapped into the task.
  bool uses_vgic() const { return _uses_vgic; }

private:
  int alloc_ku_mem_chunk(Address u, Mword size, void **k);
  void free_ku_mem_chunk(void *k, Address u, Mword size, Mword mapped);

  Ku_mem *_ku_mem_list = nullptr;
  Unsigned8 _uses_vgic = 0;
};
