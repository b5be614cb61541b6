#pragma once
// "lt" and "timeoutsdump": the timeouts queued on the CPU that entered
// the debugger.

void kmon_init_timeout_view();
