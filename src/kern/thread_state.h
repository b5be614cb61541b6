#pragma once
// The flags of a context's state word and the masks built from them.

#include "types/types.h"

enum Thread_state : Mword
{
  Thread_ready = 0x1,                 // runnable
  Thread_drq_ready = 0x2,             // runnable because requests wait in drq_q
  Thread_send_wait = 0x4,             // IPC send phase waiting
  Thread_rcv_wait = 0x8,              // IPC receive phase waiting
  Thread_rcv_in_progress = 0x10,      // a receive has started
  Thread_transfer = 0x20,             // message transfer running
  Thread_transfer_failed = 0x40,      // message transfer failed
  Thread_cancel = 0x80,               // operation cancelled
  Thread_timeout = 0x100,             // the IPC timeout fired
  Thread_dead = 0x200,                // the thread is dead
  Thread_suspended = 0x400,           // held by its exception handler
  Thread_migrate = 0x1000,            // a migration here finished; finish_migration must run
  Thread_resched = 0x2000,            // kernel thread: schedule when handling requests
  Thread_fpu_owner = 0x8000,          // owns the FPU of its CPU
  Thread_alien = 0x10000,             // system calls are reported to the handler
  Thread_dealien = 0x20000,           // the next alien system call passes
  Thread_exc_in_progress = 0x40000,   // exception IPC running
  Thread_drq_wait = 0x100000,         // waiting for the answer to a request
  Thread_lock_wait = 0x200000,        // waiting for the end of a grace period
  Thread_vcpu_enabled = 0x400000,     // runs in vCPU mode
  Thread_vcpu_user = 0x800000,        // the vCPU is in its user mode
  Thread_vcpu_fpu_disabled = 0x1000000, // the vCPU's FPU is disabled
  Thread_ext_vcpu_enabled = 0x2000000,  // extended vCPU with its own PL1 state

  Thread_ready_mask = Thread_ready | Thread_drq_ready,
  Thread_ipc_mask = Thread_send_wait | Thread_rcv_wait | Thread_rcv_in_progress,
};

enum : unsigned { Thread_state_label_count = 26 };

// The debugger's name of each state bit, in bit order; bits without a flag
// are named by value.
inline constexpr char const *Thread_state_labels[Thread_state_label_count] =
{
  "ready", "drq_rdy", "send", "rcv_wait", "rcv_in_progr", "transfer",
  "trans_failed", "cancel", "timeout", "dead", "suspended", "<0x800>",
  "migrate", "resched", "<0x4000>", "fpu", "alien", "dealien", "exc_progr",
  "<0x80000>", "drq", "lock_wait", "vcpu", "vcpu_user", "vcpu_fpu_disabled",
  "vcpu_ext",
};
