#pragma once
/* The thread object's protocol as the runtime sends it. */

enum
{
  Q7_PROTO_THREAD = -12,
  Q7_THREAD_OP_EX_REGS = 1,
  Q7_THREAD_OP_MODIFY_SENDERS = 6,
  Q7_THREAD_EX_REGS_CANCEL = 0x10000,     /* end the IPC the thread waits in */
  Q7_THREAD_EX_REGS_EXCEPTION = 0x20000,  /* raise an exception instead of returning */
  Q7_THREAD_KEEP = -1,                    /* ex_regs: keep this register */
};
