#pragma once
// The viewer's ten marks: record numbers, so that a mark follows its
// record while the ring wraps; the dumps show them too.

#include "types/types.h"

enum : unsigned { Tbuf_marks = 10 };
enum : Unsigned32 { Tbuf_no_record = ~Unsigned32(0) };

// The number mark digit holds (Tbuf_no_record when unset).
Unsigned32 tbuf_mark(unsigned digit);
void tbuf_set_mark(unsigned digit, Unsigned32 number);
void tbuf_unset_marks();
// The digit of the first mark on number, or -1.
int tbuf_mark_of(Unsigned32 number);
