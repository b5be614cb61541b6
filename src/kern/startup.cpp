#include "kern/startup.h"

#include <stdio.h>

#include "kern/kernel_console.h"
#include "kern/kernel_uart.h"
#include "kern/kip.h"
#include "kern/kmem_alloc.h"
#include "kern/kmem_slab.h"
#include "kern/koptions.h"
#include "kern/mem_space.h"
#include "kern/page_info.h"
#include "kern/panic.h"
#include "kern/per_cpu_data.h"
#include "kern/ram_quota.h"
#include "kern/serial_esc.h"
#include "kern/terminate.h"
#include "kern/test_scenarios.h"
#include "kern/arm/bench_irq.h"
#include "kern/arm/cpu.h"
#include "kern/arm/fpu.h"
#include "kern/arm/generic_timer.h"
#include "kern/arm/kernel_pdir_mem.h"
#include "kern/arm/gic.h"
#include "kern/arm/kernel_user_pages.h"
#include "kern/arm/perf_cnt.h"
#include "kern/arm/semihosting.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/vgic.h"
#include "types/static_object.h"

namespace {

typedef void (*Init_fn)();

// Later work fills these in; until then they keep the table's order visible.
void init_kobject_registry() {}
void init_kmon_module() {}
void init_default_irq_chip() {}

// Until the root factory exists, its quota part is a plain unlimited quota.
class Boot_root_quota final : public Ram_quota
{
public:
  Boot_root_quota() : Ram_quota(nullptr, 0) {}
};

Static_object<Boot_root_quota> boot_root_quota;

void init_root_factory() { Ram_quota::init_root(boot_root_quota.construct()); }

void init_page_tables()
{
  kernel_pdir_init();
  Kmem_alloc::register_image_region();
}

// The boot CPU's performance monitor, for the kernel debugger's counters.
void init_perf_cnt()
{
  Bench_cycle_count_kept kept;
  Perf_cnt::init(*Cpu::boot_cpu());
}

void init_console()
{
  run_test_scenario(Test_point::Before_console);
  Kernel_console::init();
  Kernel_uart::init(0);
}

// The static constructors, in the order the kernel depends on; boot stages 1
// and 2 are entries of it.
constexpr Init_fn init_table[] = {
  init_kobject_registry,
  init_page_tables,
  init_kmon_module,
  init_default_irq_chip,
  init_console,
  Startup::stage1,
  init_root_factory,
  Startup::stage2,
  init_perf_cnt,
  Page_info::init,
  Kmem_slab::init_reaper,
  init_syscall_page,
  serial_esc_init,
  Vgic::create,
};

// Boot-time code patch record (13 bytes, packed).
struct __attribute__((packed)) Patch_record
{
  int (*condition)();
  Signed32 target_offset;
  Signed32 replacement_offset;
  Unsigned8 length;
};

extern "C" Patch_record _initcall_patches_start[], _initcall_patches_end[];

// Applies the boot-time code patches whose condition holds.
void apply_patches()
{
  Mword ctr = Sysreg::read_ctr();
  Mword dline = 4u << ((ctr >> 16) & 0xf);
  Mword iline = 4u << (ctr & 0xf);
  for (Patch_record *p = _initcall_patches_start; p < _initcall_patches_end; ++p)
    {
      if (!p->condition())
        continue;
      auto base = reinterpret_cast<char *>(p);
      char *target = base + p->target_offset;
      char const *src = base + p->replacement_offset;
      for (unsigned i = 0; i < p->length; ++i)
        target[i] = src[i];
      Address a = reinterpret_cast<Address>(target);
      for (Address l = a & ~(dline - 1); l < a + p->length; l += dline)
        Sysreg::dc_cmvau(l);
      Sysreg::dsb();
      for (Address l = a & ~(iline - 1); l < a + p->length; l += iline)
        Sysreg::ic_imvau(l);
      Sysreg::bp_inv_all();
    }
  Sysreg::isb();
}

}

// Set from the options: the tick polls for the escape key / the serial
// escape runs from the UART's receive interrupt.
bool esc_poll;
int serial_esc_mode;

void Startup::stage1()
{
  Kernel_uart::init(1);
  Sysreg::irq_fiq_disable();
  Cpu::early_init();

  Mword flags = Koptions::o()->flags;
  if (flags & Koptions::F_esc)
    esc_poll = true;
  if ((flags & Koptions::F_serial_esc) && !(flags & (Koptions::F_noserial | Koptions::F_nokdb)))
    serial_esc_mode = 2;
}

void Startup::stage2()
{
  puts("Hello from Startup::stage2");
  Mem_space::register_page_order(12);
  Mem_space::register_page_order(21);
  Mem_space::register_page_order(30);
  run_test_scenario(Test_point::Stage2);

  Kip::init();
  Kmem_alloc::init();
  apply_patches();
  Per_cpu_data::reset();
  Per_cpu_data::alloc(0);
  // The priority constructors go here: what they register counts as early.
  Mem_space::init_slab();
  Per_cpu_data::mark_early_ctors_done();
  Sysreg::write_dacr(1);

  // Until per-CPU data exists the boot CPU's record is a static one.
  static Cpu boot_cpu_record;
  boot_cpu_record.init(false, true);
  gic_init();
  Fpu::init(0, false);
  Generic_timer::init(boot_cpu_record);
  Generic_timer::setup_kip_clock();
}

extern "C" void kernel_startup()
{
  for (Init_fn fn : init_table)
    fn();
  kernel_main();
}

void kernel_main()
{
  set_exit_hook(exit_prompt);
  printf("%s\n", Kip::k()->version_strings());
#ifdef Q7_BENCH
  // Under icount the cycle counter counts executed instructions.
  printf("bench: boot_to_banner_instructions %lu\n", (unsigned long)Sysreg::read_pmccntr());
  bench_irq_entry_exit();
#endif
  run_test_scenario(Test_point::After_banner);

  // The boot CPU's kernel-thread block, charged to the root quota first.
  enum : Mword { Thread_block_size = 4096 };
  Ram_quota *const root_quota = Ram_quota::root();
  if (!root_quota->alloc(Thread_block_size))
    panic("kernel_main: root quota refuses the boot CPU's kernel thread");
  void *const thread_block = Kmem_alloc::allocator()->alloc(Thread_block_size);
  if (!thread_block)
    {
      root_quota->free(Thread_block_size);
      panic("kernel_main: no memory for the boot CPU's kernel thread");
    }

  puts("\nKernel main reached: the kernel threads are not built yet, halting.");
#ifdef Q7_TEST_BUILD
  semihosting_exit(Semihosting_done);
#endif
  final_halt(0);
}
