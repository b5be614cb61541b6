// Switching a trace point: one byte of kernel code, written through the
// debugger's kernel-memory access, which makes it visible to instruction
// fetch at the code's own address.

#include "kern/assert.h"
#include "kmon/kmon_mem.h"
#include "kmon/tbuf_log_events.h"

Unsigned8 log_event_enabled(Tbuf_log_event const *e)
{
  Unsigned8 value = 0;
  assert_text(!Kmon::peek(Address(e->patch), &value, 1),
              "Kmon::peek(Kmon_addr<unsigned char>::kmem_addr(e->patch), value)");
  return value;
}

void log_event_patch(Tbuf_log_event const *e, Unsigned8 value)
{
  assert_text(!Kmon::poke(Address(e->patch), &value, 1),
              "Kmon::poke(Kmon_addr<unsigned char>::kmem_addr(e->patch), value)");
}
