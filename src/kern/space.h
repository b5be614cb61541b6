#pragma once
// The address-space part of a task as the map operations see it: its memory
// space and its capability table, the reference count that keeps it alive while a kernel operation
// still has to flush its TLB, and which of its spaces take part in mapping.

#include "kern/mem_space.h"
#include "kern/obj_space.h"

class Space : public Mem_space
{
public:
  // Bits of task_perms.
  enum : Unsigned8
  {
    Perm_mem = 0x1,  // pages are mapped into and out of it
    Perm_obj = 0x2,  // capabilities are
    Perm_ku_mem = 0x8, // it takes kernel-user memory and threads bound by the thread protocol
    Perm_all = 0xf,  // tasks of the factory and the root pager's task
  };

  // A space whose owner holds the first reference.
  Space(Ram_quota *quota, Unsigned8 task_perms)
  : Mem_space(quota), _obj_space(quota), _task_perms(task_perms)
  {}

  Unsigned8 task_perms() const { return _task_perms; }

  void inc_ref() { __atomic_fetch_add(&_ref_count, 1, __ATOMIC_SEQ_CST); }
  // Drops one reference; true when it was the last: the caller deletes the space.
  bool dec_ref() { return __atomic_sub_fetch(&_ref_count, 1, __ATOMIC_SEQ_CST) == 0; }
  Mword ref_count() const { return __atomic_load_n(&_ref_count, __ATOMIC_RELAXED); }

  // Every memory space in the mapping database belongs to a task, so to a Space.
  static Space *of(Mem_space *s) { return static_cast<Space *>(s); }

  // The capability table, charged to the same quota as the memory space.
  Obj_space *obj_space() { return &_obj_space; }

private:
  Mword _ref_count = 1;
  Obj_space _obj_space;
  Unsigned8 _task_perms;
};
