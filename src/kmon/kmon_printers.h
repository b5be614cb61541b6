#pragma once
// Fixed-width printers of durations, counters and CPU sets for the views.
// All but the CPU set append to a bounded text buffer.

#include "lib/libc_k/snprintf.h"
#include "types/types.h"

struct Timer_scaler;

// The kernel timer's nanosecond scale, which the clock printers use.
extern Timer_scaler const *kmon_ns_scale;

void dbg_print_time_ns(Strbuf *b, Signed64 ns, bool sign);
// Return 1 when the text was cut.
int dbg_print_time_clock(Strbuf *b, Signed64 clock, bool sign);
int dbg_print_seconds_clock(Strbuf *b, Signed64 clock, bool sign);
void dbg_print_us_short(Strbuf *b, Unsigned32 us);
void dbg_print_hex64(Strbuf *b, Signed64 v, bool sign);
void dbg_print_dec12(Strbuf *b, Signed64 v, bool is_signed);
// Prints the CPUs of mask as numbers and ranges ("0-3,5,7-15").
void dbg_print_cpu_set(Unsigned16 mask);
