// The common part of every trace point's record.

#include "kern/context.h"
#include "kern/cpu_local.h"
#include "kmon/tbuf_log_event.h"

Tbuf_record *tbuf_trace_begin(Mword type, Address ip)
{
  Tbuf_record *r = tbuf_new_entry();
  r->type = Unsigned8(type);
  r->ip = ip;
  r->ctx = Unsigned32(Address(current()));
  r->kclock = 0;
  r->cpu = Unsigned8(current_cpu());
  return r;
}
