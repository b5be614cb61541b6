#pragma once
// The system-call entry: the continuation of the trap dispatch for
// supervisor and hypervisor calls, and the table of system calls.

#include "kern/kobject_iface.h"
#include "kern/thread.h"
#include "kern/arm/entry_frame.h"
#include "q7/syscall.h"
#include "types/types.h"

// Entry 0 invokes a capability, entry 1 maintains the caches of a range;
// the debugger may replace entry 0 with a logging variant. Each runs on the
// current thread's entry frame. Nothing may follow entry 0 but the return
// to user mode, unless the thread is marked set_syscall_reported_after: a
// thread waiting on the IPC direct road is sent to user mode from there.
typedef void (*Syscall)(Thread *current);
extern Syscall sys_call_table[2];

// System call 0: invokes the object the selector in r2 names.
void sys_invoke(Thread *current);
// The same, with the IPC fast path tried first (thread_ipc_fast.cpp), for
// a thread without Thread_cancel, whose vCPU is not in its user mode
// unless the thread is alien.
void sys_invoke_fast(Thread *current);
// The end of system call 0 for object o, which the selector's slot holds
// with rights: the object's invocation.
void sys_invoke_object(Thread *current, Kobject_iface *o, Unsigned8 rights);

#ifndef Q7_HOST_TEST
// Inline in the kernel: the fast path hands every object it finds that
// is no gate to it. Host tests link a fake that notes the general entry.
inline void sys_invoke_object(Thread *t, Kobject_iface *o, Unsigned8 rights)
{
  Entry_frame *const f = t->entry_frame();
  o->invoke(Unsigned8(f->selector()), rights, f->r, t->utcb_words());
}
#endif

// A number that is no system call: the slow path sees the trap with the pc
// back on the call.
void syscall_not_a_call(Thread *t, Trap_state *ts);
// A thread that entered on another CPU than its home: a broken invariant.
[[noreturn]] void syscall_on_foreign_cpu(Thread *t);
// System call nr of a thread whose state has Thread_cancel, Thread_alien or
// Thread_vcpu_user; old is that state.
void syscall_flagged(Thread *t, Trap_state *ts, Mword nr, Mword old);

// Runs system call r5 of the current thread t; numbers that are no system
// call and every call of an alien thread go to the slow path. The trap
// entry takes the common case itself with the same checks (vectors.S);
// this is the general path's.
inline void syscall_entry(Thread *t, Trap_state *ts)
{
  Mword const nr = Entry_frame::of(ts)->syscall_nr();
  if (__builtin_expect(nr > Q7_SYSCALL_CACHE_OP, 0))
    return syscall_not_a_call(t, ts);
  // t is the running thread: its cpu is the current CPU.
  if (__builtin_expect(t->home_cpu() != t->cpu(), 0))
    syscall_on_foreign_cpu(t);
  Mword const old = t->state();
  if (__builtin_expect(old & (Thread_cancel | Thread_alien | Thread_vcpu_user), 0))
    return syscall_flagged(t, ts, nr, old);
  sys_call_table[nr](t);
}
