#pragma once
// The kernel's own task: the kernel page directory as an address space.
// Kernel threads and threads not yet bound to a task run in it.

class Task;

// Boot stage 2: constructs the kernel task once and records its space as
// the kernel space.
void init_kernel_task();

// The kernel task; fails "_constructed" before init_kernel_task.
Task *kernel_task();
