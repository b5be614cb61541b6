// A new user thread in its own block of kernel memory.

#include <string.h>

#include "kern/assert.h"
#include "kern/kernel_task.h"
#include "kern/kmem_alloc.h"
#include "kern/ram_quota.h"
#include "kern/thread.h"
#include "kern/arm/fpu.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"
#include "types/placement_new.h"

Thread *create_thread_object(Ram_quota *quota, int *err)
{
  *err = 12;
  if (!quota->alloc(Context::Size))
    return nullptr;
  void *block = Kmem_alloc::allocator()->alloc(Context::Size);
  if (!block)
    {
      quota->free(Context::Size);
      return nullptr;
    }
  memset(block, 0, sizeof(Thread));
  return new (block) Thread(quota);
}

Thread::~Thread()
{
  TRACE_POINT(kobj_del, tbuf_record_deleted(r, this, _quota));
  detach_delete_irq();
  detach_vcpu_doorbell();
  // A thread ends after giving up the FPU it owned; its registers' state
  // goes back to the quota that was charged for it.
  assert(!(state() & Thread_fpu_owner));
  if (Fpu_state *const s = fpu_state())
    Fpu::free_state(s);
  set_fpu_state(nullptr);
  // The thread's reference may be the task's last: its capabilities went
  // while the thread was still being reaped.
  // Its own task, not a vCPU user task it might still name.
  Task *const t = own_task();
  if (t != kernel_task() && t->dec_ref())
    delete t;
  _quota->free(Context::Size);
}

void Thread::operator delete(void *block)
{
  Kmem_alloc::allocator()->free(Context::Size, block);
}
