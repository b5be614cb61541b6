#ifdef Q7_TEST_BUILD

#include "kern/test_user_faults.h"

#include <stdio.h>
#include <string.h>

#include "kern/cpu_lock.h"
#include "kern/kmem.h"
#include "kern/kmem_alloc.h"
#include "kern/panic.h"
#include "kern/ram_quota.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kern/arm/cache_maint.h"
#include "kern/arm/stage2_pte.h"
#include "kern/arm/sysreg.h"
#include "q7/ipc_error.h"
#include "types/static_object.h"

extern "C" char const test_fault_programs[], test_fault_programs_end[], test_syscall_program[];

namespace {

enum : Address
{
  Code = 0x00100000,     // the undefined instruction, the unmapped load, the system calls
  Unmapped_load = Code + 8,
  Utcb_fpage = 0x00300310, // one page of UTCBs
  Utcbs = 0x00300000,
  Page = 0x1000,
};

class Test_quota final : public Ram_quota
{
public:
  Test_quota() : Ram_quota(nullptr, 1 << 20) {}
};

Static_object<Test_quota> quota;
Static_object<Task> task;

Thread *start_thread(unsigned i, Address ip)
{
  int err;
  Thread *t = create_thread_object(quota.get(), &err);
  if (!t)
    panic("user faults: no thread (%d)", err);
  t->set_home_cpu(current_cpu());
  if (!t->bind(task.get(), Utcbs + i * Thread::Utcb_size))
    panic("user faults: bind refused");
  t->ex_regs(ip, ~Address(0), nullptr, nullptr, nullptr, 0);
  return t;
}

char const *state_of(Thread const *t)
{
  Mword const s = t->state();
  if ((s & Thread_dead) && !(s & Thread_ready_mask))
    return "ended";
  return "running";
}

// The creator's reference goes, as a capability would; the kill's one goes
// when the thread is reaped.
void drop(Thread *t)
{
  if (t->put())
    delete t;
}

// The killed threads are reaped once a tick ended their grace period;
// a few ticks are more than enough.
void wait_for_reaper(Mword used_before)
{
  enum : unsigned { Ticks = 20 };
  Cpu_lock::Status const irqs = cpu_lock.test_and_set();
  for (unsigned i = 0; i < Ticks && quota->used() != used_before; ++i)
    {
      cpu_lock.clear();
      Sysreg::wfi();
      cpu_lock.lock();
    }
  cpu_lock.set(irqs);
}

// The task with the programs at Code.
void set_up_task()
{
  task.construct(quota.construct());
  if (!task->init_user_tables())
    panic("user faults: no tables");
  Mword utcb = Utcb_fpage;
  if (task->alloc_ku_mem(&utcb) != 0)
    panic("user faults: no UTCB area");

  void *code = Kmem_alloc::allocator()->alloc(Page);
  if (!code)
    panic("user faults: no code page");
  memset(code, 0, Page);
  memcpy(code, test_fault_programs, test_fault_programs_end - test_fault_programs);
  Address const phys = Kmem::virt_to_phys(reinterpret_cast<Address>(code));
  Mword const attr = Stage2_pte::R_r | Stage2_pte::R_x
                     | (Stage2_pte::Type_cached << Mem_space::Attr_type_shift);
  if (task->v_insert(phys, Code >> Config::PAGE_SHIFT, Config::PAGE_SHIFT, attr) != 0)
    panic("user faults: cannot map the code");
  Cache_maint::cache_clean_inv_all();
}

// What the system-call program's wait left in the IPC error word of t:
// 0 when the wait never ran.
Mword wait_error(Thread const *t)
{
  return t->utcb_words()[Q7_UTCB_IPC_ERROR_OFFSET / sizeof(Mword)];
}

}

void test_user_faults()
{
  set_up_task();

  // Both run before the kernel thread, at a higher priority, and fault.
  Mword const kmem_before = Kmem_alloc::allocator()->avail();
  Mword const used_before = quota->used();
  Thread *undefined = start_thread(0, Code);
  Thread *unmapped = start_thread(1, Unmapped_load);
  Mword const used_with_threads = quota->used();
  current()->schedule();
  printf("user faults: undefined instruction: %s, unmapped load: %s (debug id %lx)\n",
         state_of(undefined), state_of(unmapped), (unsigned long)unmapped->debug_id);
  // A killed thread cannot be started again.
  bool const restarted = unmapped->ex_regs(Code, ~Address(0), nullptr, nullptr, nullptr, 0);
  printf("user faults: restart of the killed thread %s\n", restarted ? "taken" : "refused");

  drop(undefined);
  drop(unmapped);
  wait_for_reaper(used_before);
  printf("user faults: quota used %lu with the threads, %lu after; kernel memory not back: %ld bytes\n",
         (unsigned long)used_with_threads, (unsigned long)quota->used(),
         long(kmem_before - Kmem_alloc::allocator()->avail()));
}

// The state flags that the trap entry's short system-call path leaves to
// the general path: a cancel flag left over is cleared before the call, an
// alien thread's handler sees the call before it runs.
void test_syscall_states()
{
  set_up_task();

  Address const program = Code + (test_syscall_program - test_fault_programs);
  Thread *plain = start_thread(0, program);
  Thread *cancelled = start_thread(1, program);
  cancelled->state_add(Thread_cancel);
  Thread *alien = start_thread(2, program);
  alien->state_add(Thread_alien);
  current()->schedule();
  printf("syscall states: plain %s, wait error %lu; cancelled %s, wait error %lu; "
         "alien %s, wait error %lu\n", state_of(plain), (unsigned long)wait_error(plain),
         state_of(cancelled), (unsigned long)wait_error(cancelled), state_of(alien),
         (unsigned long)wait_error(alien));
}

#endif
