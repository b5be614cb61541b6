#pragma once
/* The IPC error word of the UTCB, written by the kernel when an IPC fails:
 * bit 0 the phase (0 send, 1 receive), bits 1..4 the kind. User code turns
 * it into the code -2000 minus its low five bits. */

enum
{
  Q7_IPC_ERROR_RECEIVE = 0x1,
  Q7_IPC_ERROR_MASK = 0x1f,
  Q7_IPC_SETIMEOUT = 2,       /* send timeout */
  Q7_IPC_ENOT_EXISTENT = 4,   /* no object behind the selector (send phase) */
  Q7_IPC_SECANCELED = 6,      /* the sender was cancelled */
  Q7_IPC_SEOVERFLOW = 8,      /* a send item the kernel cannot take */
  Q7_IPC_REOVERFLOW = 9,      /* no receive buffer for what comes back */
  Q7_IPC_ERROR_CODE_BASE = -2000,
};

/* The UTCB's error word, in bytes from its start. */
#define Q7_UTCB_IPC_ERROR_OFFSET 0x1ec
