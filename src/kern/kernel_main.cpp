#include <stdio.h>

#include "kern/kip.h"
#include "kern/kmem_alloc.h"
#include "kern/panic.h"
#include "kern/ram_quota.h"
#include "kern/startup.h"
#include "kern/terminate.h"
#include "kern/test_scenarios.h"
#include "kern/arm/bench_irq.h"
#include "kern/arm/semihosting.h"
#include "kern/arm/sysreg.h"

namespace {

enum : Mword { Thread_block_size = 4096 };

// The 4-KiB block of the boot CPU's kernel thread, charged to the root
// quota before it is taken from the allocator.
void *alloc_boot_thread_block()
{
  Ram_quota *const root_quota = Ram_quota::root();
  if (!root_quota->alloc(Thread_block_size))
    panic("kernel_main: root quota refuses the boot CPU's kernel thread");
  void *const block = Kmem_alloc::allocator()->alloc(Thread_block_size);
  if (!block)
    {
      root_quota->free(Thread_block_size);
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

  alloc_boot_thread_block();

  puts("\nKernel main reached: the kernel threads are not built yet, halting.");
#ifdef Q7_TEST_BUILD
  semihosting_exit(Semihosting_done);
#endif
  final_halt(0);
}
