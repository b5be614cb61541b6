#pragma once
// The kernel thread of a further CPU: built by the CPU's start-up code
// (boot_ap_cpu) on the CPU itself, it brings the CPU online and then stays
// its idle loop.

#include "kern/kernel_thread.h"

class App_cpu_thread final : public Kernel_thread
{
public:
  using Kernel_thread::Kernel_thread;

  // The kernel thread of cpu: a new one for a CPU that starts for the first
  // time (new_cpu), else the one it had, with a fresh kernel stack.
  static App_cpu_thread *create(Cpu_number cpu, bool new_cpu);

  // The first code of the thread, on its CPU and stack; never returns.
  [[noreturn]] void bootstrap(bool resume);

  // How many further CPUs have finished their start-up since boot.
  static unsigned started() { return __atomic_load_n(&_started, __ATOMIC_ACQUIRE); }

private:
  static unsigned _started;
};
