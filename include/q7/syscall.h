#pragma once
/* The system-call registers of svc #0: r0 the message tag (the result tag
 * on return), r2 the capability selector, r3 the timeout pair, r4 the label
 * (the received label on return), r5 the system-call number. System call 1
 * takes the cache operation in r0 and the range [r1, r2). */

enum
{
  Q7_SYSCALL_INVOKE = 0,     /* invoke the capability named in r2 */
  Q7_SYSCALL_CACHE_OP = 1,   /* cache maintenance on a range of the caller's addresses */
};
