#pragma once
// A backtrace request taken out of the message registers.

#include "q7/exc_regs.h"
#include "q7/ipc.h"
#include "q7/dbg_events.h"

struct Backtrace_message
{
  q7_exc_regs state;
  q7_umword_t items[Vorq::Dbg_events::Request_items][2];  // as received
};

// Copies the state and the received items of the message tag describes;
// 0, or -1001 when the message is too short, has too few items or claims
// more words than the registers hold.
long unmarshal_backtrace(q7_msgtag_t tag, q7_utcb const *u, Backtrace_message *m);

// Whether a received item word says a capability was mapped into the
// receive slot (not a local reference, not nothing).
bool is_mapped_capability(q7_umword_t item_word);
