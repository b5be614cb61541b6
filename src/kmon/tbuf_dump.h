#pragma once
// The trace buffer as text, newest record first: the long command
// tbufdumptext and the dump line it prints per record.

#include "kmon/tbuf.h"

// Prints up to count records from entry first on, one dump line each.
void tbuf_dump_text(Unsigned32 first, Unsigned32 count);

void kmon_init_tbuf_dump();
