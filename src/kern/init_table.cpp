// The init table: the kernel's static constructors in the order the kernel
// depends on, boot stages 1 and 2 among them, then kernel main.

#include "kern/boot_table.h"
#include "kern/factory.h"
#include "kern/icu.h"
#include "kern/ipc_gate.h"
#include "kern/irq_object.h"
#include "kern/kernel_console.h"
#include "kern/kernel_uart.h"
#include "kern/kmem_alloc.h"
#include "kern/kmem_slab.h"
#include "kern/kobject_dbg.h"
#include "kern/mapdb_kmem_env.h"
#include "kern/page_info.h"
#include "kern/rcu.h"
#include "kern/rcu_wait.h"
#include "kern/scheduler.h"
#include "kern/serial_esc.h"
#include "kern/startup.h"
#include "kern/task.h"
#include "kern/thread_ipis.h"
#include "kern/test_scenarios.h"
#include "kern/vlog.h"
#include "kmon/kmon_init.h"
#include "kern/arm/bench_irq.h"
#include "kern/arm/cpu.h"
#include "kern/arm/fpu.h"
#include "kern/arm/kernel_pdir_mem.h"
#include "kern/arm/kernel_user_pages.h"
#include "kern/arm/perf_cnt.h"
#include "kern/arm/vgic.h"

namespace {

void init_objects()
{
  // Runs well after boot stage 2 in the table below, so both calls can allocate kernel memory.
  init_rcu_wait();
  init_factory_types();
}

void init_tasks()
{
  Ku_mem::init_slab();
  Task::init_slab();
}

// The kernel page directory and the image as the first kernel-memory region.
void init_page_tables()
{
  kernel_pdir_init();
  Kmem_alloc::register_image_region();
}

void init_console()
{
  // The scenario has to stay ahead of both inits, since it runs at the point where neither the
  // console nor the UART has been set up by this step.
  run_test_scenario(Test_point::Before_console);
  Kernel_console::init();
  Kernel_uart::init(0);
}

// The boot CPU's performance monitor, for the kernel debugger's counters.
void init_perf_cnt()
{
  // The guard needs a name: it then lives until the function ends and so spans Perf_cnt::init,
  // while an unnamed temporary would be destroyed before that call.
  Bench_cycle_count_kept kept;
  Perf_cnt::init(*Cpu::boot_cpu());
}

void init_icu_and_scheduler()
{
  // Enters the static controller object at its slot in Initial_kobjects. The slot must be empty,
  // so a second run of this step would trip the assertion there.
  Icu::init();
  Scheduler::init();
}

// The order is the dependency list, so a step may rely only on those above it. A step that
// allocates kernel memory, such as a slab init, belongs below boot stage 2. Entries with nullptr
// carry no function, only a name and a place in the order.
constexpr Boot_step init_table[] = {
  { "kernel object registry", Kobject_registry::init },
  { "kernel image region", init_page_tables },
  { "kernel debugger module", nullptr },
  { "RCU global state", Rcu::init_global },
  { "default IRQ chip exit hook", nullptr },
  { "kernel console and UART phase 0", init_console },
  { "boot stage 1", Startup::stage1 },
  { "root factory", Factory::init_root },
  { "boot stage 2", Startup::stage2 },
  // From here on kernel memory can be allocated.
  { "performance counters", init_perf_cnt },
  { "mapping database slabs", Mapdb_kmem_env::init },
  { "page-info records", Page_info::init },
  { "address spaces", init_syscall_page },
  { "kernel log", Vlog::init },
  { "slab cache list", Kmem_slab::init_reaper },
  { "vCPU", nullptr },
  { "factory types", init_objects },
  { "thread IPI objects", ipi_attach_all },
  { "IRQ objects", Irq_object::init_slab },
  { "FPU state", Fpu::init_state_slab },
  { "IPC gates", Ipc_gate::init_slab },
  { "tasks", init_tasks },
  { "interrupt-controller and scheduler objects", init_icu_and_scheduler },
  { "serial escape", serial_esc_init },
  { "virtual GIC interface", Vgic::create },
  { "kernel debugger objects, modules and views", kmon_init },
};

}

// C linkage keeps the symbol name unmangled. The whole table has run before kernel_main starts.
extern "C" void kernel_startup()
{
  run_boot_steps(init_table);
  kernel_main();
}
