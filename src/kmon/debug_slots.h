#pragma once
// What the debugger writes into the debug unit's slots and how it lists
// them: the value and control words of a breakpoint or watchpoint, the
// unit's identity, and the slots' list lines.

#include "lib/libc_k/snprintf.h"
#include "types/types.h"

struct Debug_ids
{
  unsigned watchpoints, breakpoints, ctx_cmp;
  unsigned version, variant, revision;

  explicit Debug_ids(Mword didr)
  : watchpoints(((didr >> 28) & 0xf) + 1), breakpoints(((didr >> 24) & 0xf) + 1),
    ctx_cmp(((didr >> 20) & 0xf) + 1), version((didr >> 16) & 0xf), variant((didr >> 4) & 0xf),
    revision(didr & 0xf)
  {}

  // "v6" to "v7.1"; null for a version without hardware debugging.
  char const *version_name() const;
  // Watchpoints of 8 bytes came with v7.1.
  bool has_8_byte_watchpoints() const { return version >= 5; }
};

struct Debug_slot
{
  Mword value;
  Mword control;
};

// Load/store control of a watchpoint.
enum Watch_access : unsigned { Watch_read = 1, Watch_write = 2, Watch_any = 3 };

// An ARM-state breakpoint on the instruction at address, for user mode.
Debug_slot breakpoint_slot(Address a);
// A watchpoint of len bytes at a for user mode: the value register holds
// the aligned word (doubleword for 8 bytes), the byte select the bytes
// from a on. False for a length the unit cannot watch there: only 1, 2 and
// 4 within one word, and 8 at a doubleword with ids.has_8_byte_watchpoints().
bool watchpoint_slot(Debug_ids const &ids, Address a, unsigned len, Watch_access access,
                     Debug_slot *slot);

// A slot's enable bit.
inline bool slot_enabled(Mword control) { return control & 1; }

// The list lines of the slots ("B#0: ...", "W#0: ..."), with the line end.
void print_breakpoint_line(Strbuf *b, unsigned i, Debug_slot s);
void print_watchpoint_line(Strbuf *b, unsigned i, Debug_slot s);
