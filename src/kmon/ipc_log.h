#pragma once
// IPC and page-fault logging: entry 0 of the system-call table replaced by
// sys_ipc_log, and the page-fault path's hook.

#include "types/types.h"

class Thread;

// System call 0 with IPC logging: records the call and its result around
// the plain invocation.
void sys_ipc_log(Thread *current);

// 0 off, 1 on with direct print, 2 on into the trace buffer, 3 the plain
// entry without logging; other modes do nothing.
void set_ipc_logging(int mode);
void show_ipc_logging();
// Page-fault logging on (into the trace buffer or printed) or off.
void set_pf_logging(bool on, bool to_tbuf);
void show_pf_logging();
