#pragma once
// The kernel's log events: one descriptor per trace point, in a section
// of their own, and the formatter of each event's records.

#include "kmon/tbuf.h"
#include "types/types.h"

struct Strbuf;

// A formatter's operations: the event's text of a record; and for records
// that form chains, the record's level (0 none, 2 first, 3-6 steps, 255
// last), how another record relates to it (0 not, 1 by partner number,
// else the other's level) and the number of the record it belongs to.
struct Tbuf_formatter_ops
{
  void (*print)(Tbuf_record const *r, Strbuf *b);
  int (*level)(Tbuf_record const *r);
  int (*match)(Tbuf_record const *r, Tbuf_record const *other);
  Unsigned32 (*partner_number)(Tbuf_record const *r);
};

struct Tbuf_formatter
{
  Tbuf_formatter_ops const *ops;
};

// The answers of a formatter without chains.
int tbuf_no_level(Tbuf_record const *r);
int tbuf_no_match(Tbuf_record const *r, Tbuf_record const *other);
Unsigned32 tbuf_no_partner(Tbuf_record const *r);

struct Tbuf_log_event
{
  char const *name;                  // the display name, then its tag after the NUL
  Unsigned8 *patch;                  // the immediate byte of the trace point's mov
  Tbuf_formatter const *formatter;

  char const *tag() const { return name + __builtin_strlen(name) + 1; }
};

static_assert(sizeof(Tbuf_log_event) == 12);

// The events with a trace point in the kernel: their names (with tag) and
// formatters, by the short name the trace points use.
#define TBUF_EVENTS(X) \
  X(csw) X(drq) X(exr) X(ieh) X(exc) X(fa_del) X(gate) X(irq) X(kobj_new) X(kobj_del) \
  X(kobj_del_generic) X(kobj_destroy) X(ipfh) X(rcu_call) X(rcu_callbacks) X(rcu_idle) \
  X(sched_load) X(sched_save) X(task_map) X(task_unmap) X(migration) X(timer) X(vcpu)

#define TBUF_DECLARE_EVENT(ev) \
  extern char const tbuf_event_name_##ev[]; \
  extern Tbuf_formatter const tbuf_event_##ev;
TBUF_EVENTS(TBUF_DECLARE_EVENT)
#undef TBUF_DECLARE_EVENT

// A trace point's record: reserved, with type, ip, context, CPU and a zero
// kernel clock; the point fills the payload and commits.
Tbuf_record *tbuf_trace_begin(Mword type, Address ip);
