#pragma once
// Command O: the kernel's log events, each switched on and off by Return.

void kmon_init_log_view();
