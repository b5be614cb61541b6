#pragma once
// The system calls the isolation suite makes, with the message registers
// in the UTCB, and its own initial capabilities.

#include "isolation/host_protocol.h"
#include "object_calls.h"
#include "q7/cap_sel.h"
#include "q7/fpage.h"
#include "q7/msgtag.h"
#include "stand_in_io.h"

namespace Isolation {

using Stand_in::Line;
using Stand_in::utcb;

enum : Mword
{
  Own_task = 1,
  Factory = 2,
  Own_thread = 3,
  Pager = 4,             // the gate to the host
  Log = 5,
  Scheduler = 7,
  Br0 = 0x100 / sizeof(Mword),
  Error_word = 0x1ec / sizeof(Mword),
  Utcb_second = 0x200,   // the next UTCB of the own UTCB page
  Page = 0x1000,
};

enum : int
{
  Proto_gate = -10,
  Proto_task = -11,
  Proto_thread = -12,
  Proto_scheduler = -14,
  Proto_factory = -15,
  Proto_semaphore = -20,
};

// The outcome of one invocation: the result tag, the received label and
// the IPC error word.
struct Ipc
{
  Mword tag, label, error;
};

// Invokes selector with tag, label in r4 and the timeout pair.
Ipc invoke(Mword selector, Mword tag, Mword label = 0, Mword timeouts = 0);

inline Ipc call(Mword slot, Mword tag) { return invoke(q7_cap_sel(slot, Q7_CAP_OP_CALL), tag); }

// MR0 on: the words, then the items (control word and flexpage each); the tag.
using Stand_in::message;

// A map item of one capability slot with rights, or of memory.
inline Mword cap_fpage(Mword slot, Mword rights = Q7_FPAGE_RIGHTS_MASK)
{
  return q7_obj_fpage(slot << Q7_CAP_SEL_INDEX_SHIFT, unsigned(rights));
}

// Creates an object of kind through the own factory into slot: the words
// after the kind and, with item_slot, a capability item; the result tag.
Mword create(Mword slot, int kind, Mword w1 = 0, Mword w2 = 0, unsigned n = 1, Mword item_slot = 0,
             Mword factory = Factory);

// A thread of the own task bound at utcb_at with the host as its pager:
// the tag of the bind.
Mword make_thread(Mword slot, Mword utcb_at);

// Task map of fpage from the own task into task at send base base.
Mword map_own(Mword task, Mword base, Mword fpage, Mword source = Own_task);

// Unmaps fpage from the own task only.
Mword unmap_own(Mword fpage);

// Whether the own slot holds a capability: the reply's label.
Mword filled(Mword slot);

// A request to the host; the answer's outcome, its words in the UTCB.
Ipc ask_host(Host_op op);

// The words of Op_info.
Mword const *host_info();

// The own UTCB.
inline Mword utcb_address() { return Mword(utcb()); }

extern "C" Mword probe_read(Mword addr);
extern "C" Mword probe_write(Mword addr, Mword value);

// Appends the tag and IPC error word of an invocation.
inline Line &outcome(Line &l, Ipc const &r) { return l.text("tag=").hex(r.tag).text(" err=").hex(r.error); }

}
