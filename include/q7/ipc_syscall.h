#pragma once
/* The one entry into the kernel (svc #0) and the fixed selector and timeout
 * words the runtime library passes to it. */

#include "q7/cap_sel.h"
#include "q7/msgtag.h"
#include "q7/syscall.h"
#include "q7/timeout.h"
#include "q7/types.h"

/* Selectors that name no capability slot. */
#define Q7_CAP_NONE 0xfffff800u           /* the invalid handle */
#define Q7_SEL_RECV_NOBODY 0xfffff802u    /* nothing can arrive: ends only by its timeout */
#define Q7_SEL_CALL_SELF 0xfffff803u      /* a call to the calling thread itself */
#define Q7_SEL_OPEN_WAIT 0xfffff806u      /* receive from any sender */
#define Q7_SEL_REPLY 0xfffff809u          /* reply to the last caller, no receive */
#define Q7_SEL_REPLY_AND_WAIT 0xfffff80fu /* reply to the last caller, then open wait */

/* Timeout pairs. */
#define Q7_TIMEOUT_NEVER 0x00000000u          /* both phases wait forever */
#define Q7_TIMEOUT_RCV_ZERO 0x00000400u       /* the receive ends at once */
#define Q7_TIMEOUT_SND_ZERO 0x04000000u       /* do not wait for the partner, receive forever */
#define Q7_TIMEOUT_BOTH_ZERO 0x04000400u
#define Q7_TIMEOUT_SND_ZERO_RCV_ABS 0x04008038u /* receive until the time at index 56 */

typedef struct q7_ipc_result
{
  q7_msgtag_t tag;     /* result tag; Q7_MSGTAG_ERROR set: see the UTCB's error word */
  q7_umword_t label;   /* received label: the gate's label ORed with two rights bits */
} q7_ipc_result;

/* The two results of the call as one 64-bit value: the tag in the low
 * word, the label in the high word. A structure of two words would come
 * back through memory; this comes back in r0 and r1. */
typedef unsigned long long q7_ipc_pair;

#ifdef __cplusplus
extern "C" {
#endif

/* The bare system call: r0 tag, r1 word1, r2 selector, r3 timeout, r4 label,
 * r5 number. No checks, no state. */
q7_ipc_pair q7_ipc_syscall(q7_msgtag_t tag, q7_umword_t word1, q7_cap_sel_t sel,
                           q7_timeout_t timeout, q7_umword_t label, q7_umword_t number);

#ifdef __cplusplus
}
#endif

static inline q7_ipc_pair q7_ipc_pair_of(q7_msgtag_t tag, q7_umword_t label)
{
  return (q7_ipc_pair)tag | ((q7_ipc_pair)label << 32);
}

static inline q7_ipc_result q7_ipc_result_of(q7_ipc_pair p)
{
  q7_ipc_result r = { (q7_msgtag_t)p, (q7_umword_t)(p >> 32) };
  return r;
}
