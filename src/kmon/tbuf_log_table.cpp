// The kernel's table of log events, which the linker gathers from the
// trace points. It is prepared when first asked for: sorting it costs the
// boot nothing.

#include "kmon/tbuf_log_events.h"

extern Tbuf_log_event _tbuf_log_events_start[];
extern Tbuf_log_event _tbuf_log_events_end[];

namespace {

Tbuf_log_events table;
int state;   // 0 unprepared, 1 being prepared, 2 ready

}

Tbuf_log_events const &tbuf_log_events()
{
  if (__atomic_load_n(&state, __ATOMIC_ACQUIRE) == 2)
    return table;
  int unprepared = 0;
  if (__atomic_compare_exchange_n(&state, &unprepared, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
    {
      table.begin = _tbuf_log_events_start;
      table.end = _tbuf_log_events_end;
      table.distinct = tbuf_prepare_log_events(table.begin, table.end);
      __atomic_store_n(&state, 2, __ATOMIC_RELEASE);
    }
  while (__atomic_load_n(&state, __ATOMIC_ACQUIRE) != 2)
    ;
  return table;
}
