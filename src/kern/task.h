#pragma once
// A protection domain: a kernel object that is an address space and a
// capability table, with the kernel-user memory areas in which its threads'
// UTCBs live and the count of what keeps it alive: its capabilities (one
// reference), every bound thread and every running operation.

#include "kern/kobject.h"
#include "kern/space.h"
#include "types/types.h"

class Ram_quota;
class Thread;
class q7_fpage;
struct Vcpu_state;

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

class Task : public Kobject, public Space
{
public:
  // A task with one reference, the creator's; its memory is charged to
  // quota. Only tasks given task_perms take part in mapping.
  explicit Task(Ram_quota *quota, Unsigned8 task_perms = 0) : Space(quota, task_perms) {}
  // Frees the kernel-user memory; the tables go with the address space.
  ~Task() override;

  // A task from the slab, charged to quota, with every permission; null
  // when either refuses. It has no tables until initialize.
  static Task *create(Ram_quota *quota);
  // The level-1 page table and the first level of the capability table;
  // false when either cannot be had (deleting the task frees the other).
  bool initialize();
  // Gives a task from create back to the slab.
  static void operator delete(void *p);
  // Builds the slab of tasks (once, after Kmem_alloc exists).
  static void init_slab();

  Kobject_dynamic_type dynamic_type() override { return { &type_desc, this }; }
  // The task protocol: map, unmap, capability info, kernel-user memory.
  void invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb) override;
  // Drops the capability side's reference: true when it was the last.
  bool put() override { return dec_ref(); }
  // Removes every mapping and capability of the task.
  void destroy(Reap_list *reap) override;

  // The protocol on request tag with the words in utcb, invoked through a
  // capability with rights by a thread of caller; reply words go to out.
  // Returns the reply tag.
  Mword invoke_op(Task *caller, Unsigned8 rights, Mword tag, Mword *utcb, Mword *out);

  // The area that holds [a, a + size), or null; a must be 8-byte aligned.
  Ku_mem const *find_ku_mem(Address a, Mword size) const;
  // Adds an area at the head of the list.
  void push_ku_mem(Ku_mem *m);
  // The first area, newest first, for the debugger's view.
  Ku_mem const *ku_mem_list() const { return _ku_mem_list; }
  // Adds an area of zeroed kernel memory, mapped where the memory flexpage
  // *fpage says (4 KiB to 128 KiB), charged to the task's quota; *fpage
  // becomes the recorded form. 0, -22 for a bad flexpage, -12 without
  // memory, -17 when part of the range is mapped already.
  int alloc_ku_mem(Mword *fpage);

  // Maps fp of src into dst at control word ctl with both tasks' existence
  // locks held and interrupts enabled; *result is the map result. False when
  // either task is being deleted.
  static bool map_between(Task *src, q7_fpage fp, Task *dst, Mword ctl, Mword *result);

  // Enters vCPU th from the state saved in its page v, in this task's
  // space: its user mode with user_mode, else its kernel side.
  [[noreturn]] void resume_vcpu(Thread *th, Vcpu_state *v, bool user_mode);

  // Whether the virtual GIC CPU interface is mapped into the task.
  bool uses_vgic() const { return _uses_vgic; }

  static Kobject_type_desc const type_desc;

private:
  Mword op_map(Task *caller, Unsigned8 rights, Mword tag, Mword *utcb);
  Mword op_unmap(Unsigned8 rights, Mword tag, Mword *utcb);
  Mword op_cap_info(Mword tag, Mword const *utcb);
  Mword op_add_ku_mem(Unsigned8 rights, Mword tag, Mword *utcb, Mword *out);
  Mword op_vgicc_map(Unsigned8 rights, Mword tag, Mword *utcb);

  int alloc_ku_mem_chunk(Address u, Mword size, void **k);
  void free_ku_mem_chunk(void *k, Address u, Mword size, Mword mapped);
  void free_ku_mem_list();

  Ku_mem *_ku_mem_list = nullptr;
  Unsigned8 _uses_vgic = 0;
  Unsigned8 _from_slab = 0;  // made by create: the element is charged and freed
};

// Holds a reference on a task for an operation's length, so that the task
// outlives it; the holder of the last reference deletes the task.
class Task_ref final
{
public:
  explicit Task_ref(Task *t) : _t(t) { t->inc_ref(); }
  ~Task_ref()
  {
    if (_t->dec_ref())
      delete _t;
  }
  Task_ref(Task_ref const &) = delete;
  Task_ref &operator=(Task_ref const &) = delete;

private:
  Task *_t;
};

// The task of the running thread: the caller of an invocation.
Task *current_task();

// The factory's creation functions: a task with the kernel-user pages and,
// when word 2 names one, a UTCB area reported back in out word 0; a bare
// task for a virtual machine. Signature of the factory's creation table.
Kobject_iface *create_task(Ram_quota *quota, Task *caller, Mword tag, Mword *utcb, Mword *out,
                           int *err, Mword *reply_words);
Kobject_iface *create_vm(Ram_quota *quota, Task *caller, Mword tag, Mword *utcb, Mword *out,
                         int *err, Mword *reply_words);
