#pragma once
/* Writing text to a log capability (the kernel's or the root task's log). */

#include "q7/types.h"

enum
{
  Q7_PROTO_LOG = -13,
  Q7_LOG_OP_WRITE = 0,
  Q7_LOG_CHUNK = 244,        /* text bytes of one write message */
  Q7_KERNEL_LOG_CAP = 0x5000,
};

#ifdef __cplusplus
extern "C" {
#endif

/* Sends text in pieces of at most 244 bytes; an IPC error drops the rest.
 * The caller's message registers are the same afterwards. */
void q7_log_write(q7_umword_t log, char const *text, unsigned long len);

#ifdef __cplusplus
}
#endif
