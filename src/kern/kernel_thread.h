#pragma once
// The kernel thread of a CPU: it finishes the CPU's start-up, runs the
// init calls and then stays the CPU's idle loop at priority 0, always
// runnable, so it runs exactly when nothing else on its CPU can.

#include "kern/thread.h"

class Kernel_thread : public Thread
{
public:
  explicit Kernel_thread(Ram_quota *quota) : Thread(quota, Kernel_parts) {}

  // Where kernel main continues on the thread's own stack.
  void *init_stack() const { return reinterpret_cast<void *>(kernel_sp()); }

  // The boot CPU's start-up on this thread's stack; never returns.
  [[noreturn]] void init();
  // call_on_stack's entry into init.
  static void init_entry(void *thread);

protected:
  // The CPU's idle loop, for good.
  [[noreturn]] static void idle();

private:
  [[noreturn]] void bootstrap();
  void boot_app_cpus();
  static void debug_boot_options();
};

// Runs, for cpu, the per-CPU constructors the kernel threads run
// themselves: those registered after the early ones.
void run_per_cpu_ctors(Cpu_number cpu);
