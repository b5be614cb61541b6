#pragma once
// "p": a task's page tables level by level (the kernel's own for the
// kernel task), and the browser's "p" on a task or thread.

void kmon_init_ptab_view();
