// Switching a trace point: one byte of kernel code, written through the
// debugger's kernel-memory access, which makes it visible to instruction
// fetch.

#include "kern/assert.h"
#include "kern/arm/sysreg.h"
#include "kmon/kmon_mem.h"
#include "kmon/tbuf_log_events.h"

Unsigned8 log_event_enabled(Tbuf_log_event const *e)
{
  Unsigned8 value = 0;
  assert_text(!Kmon::peek(Address(e->patch), &value, 1),
              "Kmon::peek(Kmon_addr<unsigned char>::kmem_addr(e->patch), value)");
  return value;
}

// The write may go through another mapping of the code's page: the
// instruction fetch must drop the line at the code's own address too.
void log_event_patch(Tbuf_log_event const *e, Unsigned8 value)
{
  assert_text(!Kmon::poke(Address(e->patch), &value, 1),
              "Kmon::poke(Kmon_addr<unsigned char>::kmem_addr(e->patch), value)");
  Sysreg::dc_cmvau(Address(e->patch));
  Sysreg::dsb_ish();
  Sysreg::ic_imvau(Address(e->patch));
  Sysreg::bp_inv_all();
  Sysreg::dsb_ish();
  Sysreg::isb();
}
