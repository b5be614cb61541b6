#pragma once
// The state masks and IPC error words of the IPC engine.

#include "kern/thread_state.h"
#include "types/types.h"

enum : Mword
{
  // Thread_send_wait up to Thread_timeout: everything an IPC leaves behind.
  Ipc_bits = 0x1fc,
  // What ends a queued sender's wait.
  Send_wait_bits = Thread_send_wait | Thread_transfer | Thread_transfer_failed | Thread_cancel
                   | Thread_timeout,
};

// IPC error words: bit 0 the receive phase, bits 1 to 4 the kind.
enum Ipc_error_word : Mword
{
  Ipc_err_send_timeout = 2,
  Ipc_err_rcv_timeout = 3,
  Ipc_err_not_existent = 4,
  Ipc_err_send_canceled = 6,
  Ipc_err_rcv_canceled = 7,
  Ipc_err_send_overflow = 8,
  Ipc_err_rcv_overflow = 9,
  Ipc_err_receive_phase = 1,
};
