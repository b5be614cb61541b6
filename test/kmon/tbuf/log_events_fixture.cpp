// The fake table and the direct patching of its fake code.

#include "log_events_fixture.h"

#include "kern/kobject_reply.h"
#include "kmon/kobject_handler.h"

Tbuf_log_events fake_log_events;

Tbuf_log_events const &tbuf_log_events() { return fake_log_events; }

Unsigned8 log_event_enabled(Tbuf_log_event const *e) { return *e->patch; }
void log_event_patch(Tbuf_log_event const *e, Unsigned8 value) { *e->patch = value; }

namespace {

struct Event { char const *name; Tbuf_formatter const *fmt; unsigned points; };

#define TBUF_FAKE_EVENT(ev) { tbuf_event_name_##ev, &tbuf_event_##ev, 0 },
Event events[] = { TBUF_EVENTS(TBUF_FAKE_EVENT) };
#undef TBUF_FAKE_EVENT

// The trace points of each event, in the order of TBUF_EVENTS.
unsigned const points[] = { 2, 23, 2, 1, 1, 4, 2, 5, 2, 7, 1, 1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 3, 7 };

}

void Log_events::SetUp()
{
  static_assert(sizeof(points) / sizeof(points[0]) == sizeof(events) / sizeof(events[0]));
  for (unsigned i = 0; i < sizeof(events) / sizeof(events[0]); ++i)
    events[i].points = points[i];
  // Round robin over the events, from the last: code order is not name order.
  unsigned n = 0;
  while (n < Points)
    for (int i = sizeof(events) / sizeof(events[0]) - 1; i >= 0; --i)
      if (events[i].points)
        {
          --events[i].points;
          code[n] = 0;
          descs[n] = Tbuf_log_event{ events[i].name, &code[n], events[i].fmt };
          ++n;
        }
  fake_log_events.begin = descs;
  fake_log_events.end = descs + Points;
  fake_log_events.distinct = tbuf_prepare_log_events(descs, descs + Points);
}

// What the requests use of the debugger object's handler registry.
Mword Kmon_request::words() const { return Kobject_reply::words(tag); }
void kobj_handler_register(Kmon_kobject_handler *) {}
