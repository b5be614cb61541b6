#include "kern/boot_workload.h"

#include <stdio.h>

#include "kern/cpu_lock.h"
#include "kern/factory.h"
#include "kern/initial_kobjects.h"
#include "kern/ipc_gate.h"
#include "kern/kip.h"
#include "kern/map_util-obj.h"
#include "kern/mapdb.h"
#include "kern/mapdb_env.h"
#include "kern/obj_space.h"
#include "kern/panic.h"
#include "kern/ram_quota.h"
#include "kern/reap_list.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kern/varda0_task.h"

namespace {

enum : Mword
{
  Utcb_fpage = 0xffff0310,   // one page at 0xffff0000
  Utcb_user = 0xffff0000,
  Boot_cpu = 0,
  No_pager = 0,
  Pager_gate_label = 0x40,   // what the root pager receives from the root task's faults
};

// A step of the workload that fails stops the kernel as an assertion with
// the step's own text.
#define boot_step(ok, text)                                                     \
  do {                                                                          \
    if (__builtin_expect(!(ok), 0))                                             \
      kernel_assert_failed(text, __FILE__, __LINE__, __builtin_return_address(0)); \
  } while (0)

// A thread of task t that starts at ip with the stack pointer 0 and its UTCB
// at the start of the task's one-page UTCB area.
Thread *create_boot_thread(Task *task, Mword pager, Address ip, Reap_list *reap_list)
{
  int err;
  Thread *const thread = create_thread_object(Ram_quota::root(), &err);
  boot_step(thread, "thread");
  thread->inc_ref();
  boot_step(map_obj_initially(thread, task->obj_space(), C_thread, reap_list),
            "map_obj_initially(thread, task, task, C_thread, reap_list)");
  Mword utcb_fp = Utcb_fpage;
  boot_step(task->alloc_ku_mem(&utcb_fp) >= 0, "task->alloc_ku_mem(&utcb_fp, false) >= 0");
  boot_step(thread->control(pager, Thread::No_cap) == 0,
            "thread->control(pager, Thread_ptr(Thread_ptr::Null)) == 0");
  boot_step(thread->bind(task, Utcb_user), "thread->bind(task, utcb_usr_ptr)");
  boot_step(thread->ex_regs(ip, 0, nullptr, nullptr, nullptr, 0), "thread->ex_regs(ip, 0)");
  thread->set_home_cpu(Boot_cpu);
  return thread;
}

// The mapping database owns every frame through the root pager's space and
// has a level for each page size the address spaces use; the list of sizes
// is closed from here on.
void boot_mapdb(Varda0_task *varda0)
{
  Mem_space::finish_page_orders();
  unsigned count;
  Page_order const *orders = Mem_space::page_orders(&count);
  init_mapdb_mem(Mapdb_env::get(), varda0, orders, count);
}

// The root task: a task of its own whose pager is the root pager's first
// thread, t0, reached through a gate; the factory and the static objects
// it shares with the root pager are mapped from the root pager's slots.
void start_root_task(Varda0_task *varda0, Thread *t0, Address ip, Reap_list *reap_list)
{
  Task *boot_task = Task::create(Ram_quota::root());
  if (boot_task && (!boot_task->initialize() || boot_task->map_kernel_user_pages() != 0))
    {
      delete boot_task;
      boot_task = nullptr;
    }
  boot_step(boot_task, "boot_task");
  boot_task->inc_ref();

  boot_step(map_obj_initially(boot_task, boot_task->obj_space(), C_task, reap_list),
            "map_obj_initially(boot_task, boot_task, boot_task, C_task, reap_list)");
  boot_step(obj_map(varda0->obj_space(), C_factory, 1, boot_task->obj_space(), C_factory,
                    reap_list, false, Cap_all_rights) == Map_done,
            "obj_map(varda0, C_factory, 1, boot_task, C_factory, reap_list).error() == 0");
  Ipc_gate *const pager_gate = Ipc_gate::create(Ram_quota::root(), t0, Pager_gate_label);
  boot_step(pager_gate, "Ipc_gate::create(Ram_quota::root(), varda0_thread, 0x40)");
  boot_step(map_obj_initially(pager_gate, boot_task->obj_space(), C_pager, reap_list),
            "map_obj_initially(pager_gate, boot_task, boot_task, C_pager, reap_list)");
  for (Mword c = Initial_kobjects::First; c <= Initial_kobjects::Last; ++c)
    if (Initial_kobjects::obj(c))
      boot_step(obj_map(varda0->obj_space(), c, 1, boot_task->obj_space(), c, reap_list, false,
                        Cap_all_rights) == Map_done,
                "obj_map(varda0, c, 1, boot_task, c, reap_list).error() == 0");

  create_boot_thread(boot_task, C_pager, ip, reap_list)->activate();
}

}

void boot_workload()
{
  Address const ip = Kip::k()->varda0_ip;
  if (!ip)
    {
      puts(KERNEL_WARNING_PREFIX "No varda0! Check your setup.");
      return;
    }

  Cpu_lock_guard irqs;
  Reap_list reap_list;
  Varda0_task *varda0 = varda0_task(Ram_quota::root());
  if (!varda0->init_user_tables() || varda0->map_kernel_user_pages() != 0)
    varda0 = nullptr;
  boot_step(varda0, "varda0");
  varda0->inc_ref();
  boot_mapdb(varda0);

  boot_step(map_obj_initially(varda0, varda0->obj_space(), C_task, &reap_list),
            "map_obj_initially(varda0, varda0, varda0, C_task, reap_list)");
  boot_step(map_obj_initially(Factory::root(), varda0->obj_space(), C_factory, &reap_list),
            "map_obj_initially(Factory::root(), varda0, varda0, C_factory, reap_list)");
  for (Mword c = Initial_kobjects::First; c <= Initial_kobjects::Last; ++c)
    if (Kobject_iface *o = Initial_kobjects::obj(c))
      boot_step(map_obj_initially(o, varda0->obj_space(), c, &reap_list),
                "map_obj_initially(o, varda0, varda0, c, reap_list)");

  // The root pager has no pager: its faults are served one to one.
  Thread *const t0 = create_boot_thread(varda0, No_pager, ip, &reap_list);
  t0->activate();

  if (Address const root_ip = Kip::k()->root_ip)
    start_root_task(varda0, t0, root_ip, &reap_list);
}
