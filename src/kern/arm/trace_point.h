#pragma once
// A trace point: "mov rX, #0; cmp rX, #0; bne" on the kernel's own path,
// the record code out of line. The debugger switches the point on by
// writing the event's record type into the mov's immediate byte, whose
// address the point's descriptor (section .tbuf_log_events) holds. The
// statements after the event name fill the payload of the record r.

#include "kmon/tbuf_log_event.h"

#ifdef Q7_HOST_TEST
// Host tests of kernel code run without a trace buffer.
#define TRACE_POINT(ev, ...) do {} while (0)
#else
#define TRACE_POINT(ev, ...)                                                          \
  do                                                                                  \
    {                                                                                 \
      __label__ trace_point_on;                                                       \
      Mword trace_point_type;                                                         \
      Address trace_point_ip;                                                         \
      asm goto("1:\tmov %0, #0\n\tcmp %0, #0\n\tbne 2f\n\t"                            \
               ".pushsection .tbuf_log_events, \"aw\"\n\t.balign 4\n\t"               \
               ".word %c2, 1b, %c3\n\t.popsection\n\t"                                \
               ".subsection 1\n2:\tmovw %1, #:lower16:1b\n\t"                         \
               "movt %1, #:upper16:1b\n\tb %l[trace_point_on]\n\t.subsection 0"       \
               : "=r"(trace_point_type), "=r"(trace_point_ip)                         \
               : "i"(tbuf_event_name_##ev), "i"(&tbuf_event_##ev)                     \
               : "cc"                                                                 \
               : trace_point_on);                                                     \
      break;                                                                          \
    trace_point_on:                                                                   \
      Tbuf_record *r = tbuf_trace_begin(trace_point_type, trace_point_ip);            \
      __VA_ARGS__;                                                                    \
      tbuf_commit(r);                                                                 \
    }                                                                                 \
  while (0)
#endif
