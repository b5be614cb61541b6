#pragma once
// Commands I and P: IPC and page-fault logging switched and restricted.

void kmon_init_log_commands();
