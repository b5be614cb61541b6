#pragma once
// The user registers as the system-call entry sees them: the trap frame from
// r0 on, which for a thread that entered from user mode fills the top 72
// bytes of its 4-KB block. System calls read their arguments from it and
// write their results into it; the return to user mode reloads it.

#include "kern/arm/trap_state.h"
#include "q7/timeout.h"
#include "types/types.h"

struct Entry_frame
{
  Mword r[13];        // r0 .. r12
  Mword usp;
  Mword ulr;
  Mword km_lr;
  Mword pc;
  Mword psr;

  // The registers of the system-call convention.
  enum : unsigned
  {
    Tag_reg = 0,       // message tag in, result tag out
    Selector_reg = 2,  // capability selector
    Timeout_reg = 3,   // timeout pair
    Label_reg = 4,     // label sent, label received
    Syscall_reg = 5,   // system-call number
  };

  Mword tag() const { return r[Tag_reg]; }
  void set_tag(Mword t) { r[Tag_reg] = t; }
  Mword selector() const { return r[Selector_reg]; }
  Mword syscall_nr() const { return r[Syscall_reg]; }
  Unsigned16 snd_timeout() const { return q7_timeout_snd(r[Timeout_reg]); }
  Unsigned16 rcv_timeout() const { return q7_timeout_rcv(r[Timeout_reg]); }

  // The frame of the trap state ts.
  static Entry_frame *of(Trap_state *ts) { return reinterpret_cast<Entry_frame *>(ts->r); }
};

static_assert(sizeof(Entry_frame) == 72);
static_assert(__builtin_offsetof(Trap_state, r) + sizeof(Entry_frame) == sizeof(Trap_state));
static_assert(__builtin_offsetof(Entry_frame, pc) + 8 == __builtin_offsetof(Trap_state, pc));
