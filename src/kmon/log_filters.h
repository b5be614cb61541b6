#pragma once
// What IPC and page-fault logging record: their settings and the
// restrictions to a thread, a task or an address range.

#include "types/types.h"

struct Kmon_ipc_log
{
  bool enabled;
  bool to_tbuf;
  bool with_results;
  bool slow_path;
  bool send_only;
  bool task_inverted;
  bool thread_inverted;
  Mword task;     // debug id, 0: any
  Mword thread;   // debug id, 0: any
};

struct Kmon_pf_log
{
  bool enabled;
  bool to_tbuf;
  bool thread_inverted;
  Mword thread;
  Address pf_start, pf_end;   // both 0: any address
};

extern Kmon_ipc_log kmon_ipc_log;
extern Kmon_pf_log kmon_pf_log;

// Whether a restriction to id (0: none) lets the object with debug id
// actual through.
bool log_id_passes(Mword id, bool inverted, Mword actual);
// Whether the IPC of the thread and task with these debug ids, with this
// selector and tag, is logged.
bool ipc_log_passes(Kmon_ipc_log const &s, Mword thread, Mword task, Mword selector, Mword tag);
// Whether a fault of the thread at pfa is logged.
bool pf_log_passes(Kmon_pf_log const &s, Mword thread, Address pfa);

void tbuf_clear_ipc_restrictions();
void tbuf_clear_pf_restrictions();
