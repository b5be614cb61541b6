#pragma once
// The trace records user programs write through the debugger object: a
// text, three values with a short text, raw bytes; and the clear.

#include "types/types.h"

// Who writes: the calling thread, its user pc and its CPU.
struct Tbuf_origin
{
  Address ctx;
  Address ip;
  unsigned cpu;
};

// The calling thread's origin (kernel: the current thread).
Tbuf_origin tbuf_caller_origin();

enum Tbuf_user_op : Mword
{
  Tbuf_op_text = 1,
  Tbuf_op_clear = 2,
  Tbuf_op_dump_gzip = 3,
  Tbuf_op_values = 4,
  Tbuf_op_bytes = 5,
};

// Writes the record of op from the message's n words (word 0 the op): a
// text of min(word 1, the bytes sent from word 2) bytes cut to 23 (control
// bytes become "."); values in words 1 to 3 with a text of min(word 4, the
// bytes from word 5) cut to 11; or min(word 1, the bytes sent, 23) raw
// bytes. The caller has checked the word counts.
void tbuf_user_record(Tbuf_user_op op, Mword const *words, Mword n, Tbuf_origin const &who);
