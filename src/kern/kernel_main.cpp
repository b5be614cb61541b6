/*
 * Takes the boot CPU from the banner into its kernel thread. The thread's block is charged,
 * allocated, cleared and built in place, then bound to the kernel task, which must exist by then.
 * The last call moves to the thread's own stack and enters Kernel_thread::init, which never
 * returns.
 */
#include <stdio.h>
#include <string.h>

#include "kern/assert.h"
#include "kern/kernel_task.h"
#include "kern/kernel_thread.h"
#include "kern/kip.h"
#include "kern/kmem_alloc.h"
#include "kern/panic.h"
#include "kern/ram_quota.h"
#include "kern/startup.h"
#include "kern/task.h"
#include "kern/terminate.h"
#include "kern/test_scenarios.h"
#include "kern/arm/bench_irq.h"
#include "kern/arm/switch_stack.h"
#include "kern/arm/sysreg.h"
#include "types/placement_new.h"

namespace {

// The 4-KiB block of the boot CPU's kernel thread, charged to the root
// quota before it is taken from the allocator.
void *alloc_boot_thread_block()
{
  Ram_quota *const root_quota = Ram_quota::root();
  if (!root_quota->alloc(Context::Size))
    panic("kernel_main: root quota refuses the boot CPU's kernel thread");
  void *const block = Kmem_alloc::allocator()->alloc(Context::Size);
  if (!block)
    {
      // The charge is undone before the panic, so the quota counts no block that was never handed
      // out.
      root_quota->free(Context::Size);
      panic("kernel_main: no memory for the boot CPU's kernel thread");
    }
  return block;
}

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

  void *block = alloc_boot_thread_block();
  // Clears the object's bytes before its constructor runs; the rest of the block, beyond
  // sizeof(Kernel_thread), keeps its old contents.
  memset(block, 0, sizeof(Kernel_thread));
  Kernel_thread *kernel = new (block) Kernel_thread(Ram_quota::root());
  kernel->bind_kernel(kernel_task());
  assert((reinterpret_cast<Mword>(kernel->init_stack()) & 7) == 0);

  Sysreg::bp_inv_all();
  Sysreg::dsb_ish();
  Sysreg::tlb_inv_nsnh_is();
  // Waits until the TLB invalidation is complete, so the new stack is not entered through stale
  // translations.
  Sysreg::dsb_ish();
  call_on_stack(reinterpret_cast<Address>(kernel->init_stack()), Kernel_thread::init_entry, kernel);
}
