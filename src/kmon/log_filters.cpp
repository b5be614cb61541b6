// The restrictions of IPC and page-fault logging.

#include "kmon/log_filters.h"

Kmon_ipc_log kmon_ipc_log;
Kmon_pf_log kmon_pf_log;

namespace {

enum : Mword
{
  Selector_self = 1u << 11,
  Label_shift = 16,
};

enum : Signed32 { Debugger_protocol = -23 };

}

bool log_id_passes(Mword id, bool inverted, Mword actual)
{
  // For id 5, object 5 passes and 7 does not; inverted swaps the two. Id 0 passes everything, even
  // when inverted.
  return !id || ((actual == id) != inverted);
}

bool ipc_log_passes(Kmon_ipc_log const &s, Mword thread, Mword task, Mword selector, Mword tag)
{
  if (!log_id_passes(s.thread, s.thread_inverted, thread))
    return false;
  if (s.send_only && (selector & Selector_self))
    return false;
  if (!log_id_passes(s.task, s.task_inverted, task))
    return false;
  // The signed shift keeps the sign of the upper half: 0xffe90000 becomes -23. Such messages are
  // dropped even with no restriction set.
  return (Signed32(tag) >> Label_shift) != Debugger_protocol;
}

bool pf_log_passes(Kmon_pf_log const &s, Mword thread, Address pfa)
{
  if (!log_id_passes(s.thread, s.thread_inverted, thread))
    return false;
  if (!s.pf_start && !s.pf_end)
    return true;
  if (s.pf_start <= s.pf_end)
    return pfa >= s.pf_start && pfa <= s.pf_end;
  // With start 0x5000 and end 0x2000, 0x1fff and 0x5001 pass, while both bounds and what lies
  // between them do not.
  return pfa < s.pf_end || pfa > s.pf_start;
}

void tbuf_clear_ipc_restrictions()
{
  // The enabled, to_tbuf and with_results settings are not restrictions and stay as they are.
  kmon_ipc_log.send_only = false;
  kmon_ipc_log.task = 0;
  kmon_ipc_log.task_inverted = false;
  kmon_ipc_log.thread = 0;
  kmon_ipc_log.thread_inverted = false;
}

void tbuf_clear_pf_restrictions()
{
  kmon_pf_log.pf_start = kmon_pf_log.pf_end = 0;
  kmon_pf_log.thread = 0;
  kmon_pf_log.thread_inverted = false;
}
