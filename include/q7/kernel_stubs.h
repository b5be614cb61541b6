#pragma once
/* Calls on the kernel's scheduler and debugger objects. Both answer the
 * result tag, not a code: callers treat the error bit or a negative label
 * as failure. */

#include "q7/msgtag.h"
#include "q7/types.h"
#include "q7/utcb.h"

enum
{
  Q7_DEBUGGER_CAP = 0xa000,
  Q7_DEBUGGER_NAME_MAX = 239,   /* longer names would not fit the message */
};

typedef struct q7_sched_param
{
  q7_umword_t cpu_set;    /* offset bits 0..23, granularity bits 24..31 */
  q7_umword_t cpu_map;
  q7_umword_t prio;
  q7_umword_t quantum;
} q7_sched_param;

#ifdef __cplusplus
extern "C" {
#endif

/* Runs thread with the given parameters; an invalid thread answers label
 * -1003 without a call. */
q7_msgtag_t q7_scheduler_run_thread(q7_umword_t scheduler, q7_umword_t thread,
                                    q7_sched_param const *p, q7_utcb *u);

/* Names object in the kernel debugger; an invalid object answers label
 * -22, a name of more than 239 characters label -1002, both without a call. */
q7_msgtag_t q7_debugger_set_object_name(q7_umword_t object, char const *name, q7_utcb *u);

#ifdef __cplusplus
}
#endif
