#pragma once
// The order in which the kernel comes up: the init table with the two boot
// stages, then kernel main.

namespace Startup {

// Before any allocator exists: the UART, interrupts masked, caches, options.
void stage1();
// Allocators, per-CPU data, KIP, kernel task, interrupt controller, FPU, timer.
void stage2();

}

extern "C" [[noreturn]] void kernel_startup();
[[noreturn]] void kernel_main();
