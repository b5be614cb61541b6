#pragma once
// The first init call of the boot CPU's kernel thread: it starts the root
// pager at the entry point the boot loader left in the KIP.

void boot_workload();
