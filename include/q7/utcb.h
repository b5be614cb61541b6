#pragma once
/* The user-level thread control block: 512 bytes per thread, found through
 * the user read-write thread-ID register. Message registers from byte 0,
 * buffer registers from byte 0x100, the kernel's IPC error word at 0x1ec. */

#include <stddef.h>

#include "q7/ipc_error.h"
#include "q7/types.h"

enum
{
  Q7_UTCB_MR_COUNT = 63,        /* message registers MR0 .. MR62 */
  Q7_UTCB_MR_BYTES = 256,       /* what code that prints from a server saves */
  Q7_UTCB_BR_COUNT = 59,
  Q7_UTCB_ABS_TIMEOUT_INDEX = 56, /* the absolute-timeout index the runtime uses */
  Q7_UTCB_SIZE = 512,
};

typedef struct q7_utcb
{
  q7_umword_t mr[Q7_UTCB_MR_COUNT + 1]; /* the last word is not a message register */
  q7_umword_t br[Q7_UTCB_BR_COUNT];     /* BR0, then receive items ended by 0 */
  q7_umword_t error;                    /* q7_ipc_error */
  q7_umword_t signal_state;             /* what the thread shares with its loader, or 0 */
  q7_umword_t thread_record;            /* the thread package's record */
  q7_umword_t handle_lock;
  q7_umword_t handle_spare;
} q7_utcb;

/* Buffer registers that hold the 64-bit time of an absolute timeout of
 * index i: low word first, one word behind BR0. */
#define Q7_UTCB_ABS_TIMEOUT_BR(i) ((i) + 1)

#ifdef __cplusplus
#define Q7_UTCB_STATIC_ASSERT static_assert
#else
#define Q7_UTCB_STATIC_ASSERT _Static_assert
#endif

Q7_UTCB_STATIC_ASSERT(offsetof(q7_utcb, br) == 0x100, "buffer registers at 0x100");
Q7_UTCB_STATIC_ASSERT(offsetof(q7_utcb, br[Q7_UTCB_ABS_TIMEOUT_BR(Q7_UTCB_ABS_TIMEOUT_INDEX)]) == 0x1e4,
               "absolute timeout of index 56 at 0x1e4");
Q7_UTCB_STATIC_ASSERT(offsetof(q7_utcb, error) == Q7_UTCB_IPC_ERROR_OFFSET, "error word");
Q7_UTCB_STATIC_ASSERT(offsetof(q7_utcb, thread_record) == 0x1f4, "thread record");
Q7_UTCB_STATIC_ASSERT(sizeof(q7_utcb) == Q7_UTCB_SIZE, "one UTCB");

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread's UTCB (TPIDRURW). */
q7_utcb *q7_current_utcb(void);

#ifdef __cplusplus
}
#endif
