/*
 * Builds small user tasks for the board tests and drives their threads from the kernel.
 * program_page has to come first: it constructs the quota that tasks and threads are charged to
 * and fills the page that make_task maps as code. A thread is then bound to its task, given a
 * priority and started at a program's offset in that page, while the test waits for a word in the
 * data page. Deletion goes to a kernel-mode thread through doomed and deleted, one task at a time.
 */
#ifdef Q7_TEST_BUILD

#include "kern/test_ipc_tasks.h"

#include <string.h>

#include "kern/cpu_lock.h"
#include "kern/kernel_mode_thread.h"
#include "kern/kmem.h"
#include "kern/kmem_alloc.h"
#include "kern/map_util-obj.h"
#include "kern/migration.h"
#include "kern/panic.h"
#include "kern/reap_list.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kern/arm/cache_maint.h"
#include "kern/arm/stage2_pte.h"
#include "kern/arm/sysreg.h"

extern "C" char const test_ipc_programs[], test_ipc_programs_end[];

namespace Test_ipc {

Static_object<Test_quota> quota;

namespace {

enum : Mword { Utcb_fpage = Utcbs | 0x310 };   // one page of UTCBs

void map_kernel_page(Task *t, void *k, Address at, Mword rights)
{
  Address const phys = Kmem::virt_to_phys(reinterpret_cast<Address>(k));
  Mword const attr = rights | (Stage2_pte::Type_cached << Mem_space::Attr_type_shift);
  if (t->v_insert(phys, at >> Config::PAGE_SHIFT, Config::PAGE_SHIFT, attr) != 0)
    panic("ipc test: cannot map %lx", (unsigned long)at);
}

// The task the deleter deletes next, and whether it is done.
Task *doomed;
bool volatile deleted;

[[noreturn]] void deleter_entry()
{
  Context *const self = current();
  for (;;)
    {
      Reap_list reap;
      {
        Cpu_lock_guard irqs;
        doomed->initiate_deletion(&reap);
      }
      reap.process();
      deleted = true;
      // The lock is held from clearing the ready state until the CPU is given up, so no interrupt
      // comes between them. The next wake continues behind schedule() and takes the new doomed.
      cpu_lock.lock();
      self->state_del(Thread_ready);
      self->schedule();
      cpu_lock.clear();
    }
}

}

void *zeroed_page()
{
  void *p = Kmem_alloc::allocator()->alloc(Page);
  if (!p)
    panic("ipc test: no page");
  memset(p, 0, Page);
  return p;
}

void *program_page()
{
  quota.construct();
  void *code = zeroed_page();
  memcpy(code, test_ipc_programs, test_ipc_programs_end - test_ipc_programs);
  // The programs were written as data and must be in memory before user threads fetch them as
  // instructions.
  Cache_maint::cache_clean_inv_all();
  return code;
}

Test_task make_task(void const *code)
{
  Task *t = Task::create(quota.get());
  if (!t || !t->initialize())
    panic("ipc test: no task");
  Mword utcb = Utcb_fpage;
  if (t->alloc_ku_mem(&utcb) != 0)
    panic("ipc test: no UTCB area");
  map_kernel_page(t, const_cast<void *>(code), Code, Stage2_pte::R_r | Stage2_pte::R_x);
  // Not charged to the quota and not freed with the task: the caller frees it.
  void *data = zeroed_page();
  map_kernel_page(t, data, Data, Stage2_pte::R_r | Stage2_pte::R_w);
  return { t, static_cast<Mword *>(data), 0 };
}

Thread *make_thread(Test_task *tt, unsigned prio, Mword word0)
{
  int err;
  Thread *t = create_thread_object(quota.get(), &err);
  if (!t)
    panic("ipc test: no thread (%d)", err);
  t->set_home_cpu(current_cpu());
  Address const utcb = Utcbs + tt->threads++ * Thread::Utcb_size;
  if (!t->bind(tt->task, utcb))
    panic("ipc test: bind refused");
  t->utcb_words()[0] = word0;
  t->own_sched()->set_prio(prio);
  return t;
}

Thread *run_at(Thread *t, char const *entry)
{
  // entry is an address in the kernel image, so only its offset counts: a program 0x40 bytes
  // behind test_ipc_programs starts at 0x00100040.
  t->ex_regs(Code + (entry - test_ipc_programs), t->utcb_user(), nullptr, nullptr, nullptr, 0);
  return t;
}

Thread *start(Test_task *tt, unsigned prio, char const *entry)
{
  return run_at(make_thread(tt, prio), entry);
}

void give_cap(Test_task *tt, Mword slot, Kobject_iface *to)
{
  Reap_list reap;
  if (!map_obj_initially(to, tt->task->obj_space(), slot, &reap))
    panic("ipc test: no capability slot");
}

void block_self()
{
  cpu_lock.lock();
  current()->state_del(Thread_ready);
  current()->schedule();
  cpu_lock.clear();
}

void run_until(Mword volatile const *done)
{
  Cpu_lock::Status const irqs = cpu_lock.test_and_set();
  cpu_lock.clear();
  while (!*done)
    Sysreg::wfi();
  cpu_lock.lock();
  cpu_lock.set(irqs);
}

void migrate_to(Thread *t, Cpu_number cpu)
{
  Migration m;
  m.cpu = cpu;
  for (Mword &w : m.params)
    w = 0;
  m.params[Sched_context::Param_type] = t->own_sched()->prio();
  Cpu_lock_guard irqs;
  t->migrate(&m);
}

void move_to(Thread *t, Cpu_number cpu)
{
  migrate_to(t, cpu);
  // A thread that never blocks by itself keeps the caller here for good.
  wait_until([t, cpu] { return t->home_cpu() == cpu && !(t->state() & Thread_ready); });
}

Thread *make_deleter()
{
  Thread *const deleter = create_kernel_mode_thread(deleter_entry, 1);
  // deleter_entry deletes before it first blocks, so it must not run until delete_task has set
  // doomed.
  deleter->state_del(Thread_ready);
  return deleter;
}

bool delete_task(Thread *deleter, Task *task, Mword used_at_most)
{
  doomed = task;
  deleted = false;
  enum : unsigned { Ticks = 50 };
  Cpu_lock::Status const irqs = cpu_lock.test_and_set();
  deleter->state_add(Thread_ready);
  deleter->activate();
  cpu_lock.clear();
  // Waits for the quota too, as memory may come back after deleted is set. If only the quota stays
  // too high, the loop runs out and the result is still true.
  for (unsigned i = 0; i < Ticks && !(deleted && quota->used() <= used_at_most); ++i)
    Sysreg::wfi();
  cpu_lock.lock();
  cpu_lock.set(irqs);
  return deleted;
}

}

#endif
