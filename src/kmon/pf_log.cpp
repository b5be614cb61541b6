// Page-fault logging: the hook of the kernel's user page-fault path.

#include "kern/kmon_hooks.h"
#include "kern/task.h"
#include "kern/thread.h"
#include "kmon/kmon_irqs_off.h"
#include "kmon/log_filters.h"
#include "kmon/tbuf.h"
#include "kmon/tbuf_ipc_payload.h"

namespace {

enum : Mword { Space_flag = 2 };

}

void Thread::log_page_fault(Thread *t, Address pfa, Mword error, Address ip)
{
  Thread *const cur = current_thread();
  // The filter sees the current thread's id, not t's, and runs before interrupts go off, so a
  // rejected fault costs little.
  if (!pf_log_passes(kmon_pf_log, cur->debug_id, pfa))
    return;
  Kmon_irqs_off irqs;
  Tbuf_record buf{};
  // A trace buffer entry must be committed once it is filled; the record on the stack is printed
  // instead.
  Tbuf_record *const r = kmon_pf_log.to_tbuf ? tbuf_new_entry() : &buf;
  r->type = Tbuf_pf;
  r->ip = ip;
  r->ctx = Unsigned32(Address(t));
  r->kclock = 0;
  r->cpu = Unsigned8(cur->cpu());
  r->set_word(Pf_address, pfa);
  r->set_word(Pf_error, error);
  // Clears bit 1 of the pointer value: one ending in 6 is logged ending in 4.
  r->set_word(Pf_space, Address(cur->vm_space()) & ~Mword(Space_flag));
  if (r != &buf)
    tbuf_commit(r);
  else
    tbuf_hooks.direct_print(r, "PF");
}
