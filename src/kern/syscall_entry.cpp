#include "kern/syscall_entry.h"

#include <stdio.h>

#include "kern/assert.h"
#include "kern/invoke_target.h"
#include "kern/kobject_iface.h"
#include "kern/task.h"
#include "kern/arm/sys_cache_op.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/trap_route.h"
#include "kern/arm/vcpu_state.h"
#include "q7/cap_sel.h"
#include "q7/ipc_error.h"
#include "q7/msgtag.h"

namespace {

enum : Mword { Dealien_done = 0x40 };  // err bit: the handler sees the call after it ran
enum : Unsigned8 { Self_rights = 3 };
enum : Mword
{
  // A message's words and items: a call without them and without a
  // receive phase cannot be interrupted by an upcall in between.
  Msg_contents_mask = Q7_MSGTAG_WORDS_MASK | (Q7_MSGTAG_ITEMS_MASK << Q7_MSGTAG_ITEMS_SHIFT),
};

// The operation proper, out of line: the null call's early return then
// needs no stack frame.
[[gnu::noinline]] void cache_op_on_range(Thread *t, Entry_frame const *f)
{
  sys_cache_op(t->vm_space(), t->user_access_probe(), f->r[0], f->r[1], f->r[2], cache_op_hw());
}

// System call 1: operation r0 over [r1, r2) of the caller's addresses. The
// trap entry left the user's exclusive monitor as it was.
void sys_cache_op_call(Thread *t)
{
  Sysreg::clrex();
  Entry_frame const *f = t->entry_frame();
  // A range that ends before it starts is nothing to do: the common null call.
  if (f->r[1] > f->r[2])
    return;
  cache_op_on_range(t, f);
}

// The IPC error and result of an invocation whose selector names nothing.
void fail_not_existent(Thread *t, Entry_frame *f)
{
  t->utcb_words()[Q7_UTCB_IPC_ERROR_OFFSET / sizeof(Mword)] = Q7_IPC_ENOT_EXISTENT;
  f->set_tag(Q7_MSGTAG_ERROR);
}

// Whether state has requests pending or runs a vCPU. The two bits share no
// immediate: a second test made conditional on the first costs one
// instruction where a mask built in a register costs two.
[[gnu::always_inline]] inline bool rare_entry_state(Mword state)
{
  bool rare;
  asm("tst %1, %2\n\t"
      "it eq\n\t"
      "tsteq %1, %3"
      : "=@ccne"(rare)
      : "r"(state), "I"(Thread_drq_ready), "I"(Thread_vcpu_enabled));
  return rare;
}

// A vCPU that takes upcalls while it waits or sends races its own
// interrupts; the call still goes ahead as asked.
void warn_vcpu_with_irqs(Thread *t, Entry_frame const *f)
{
  if (!(t->vcpu_state()->state & Q7_VCPU_F_IRQ))
    return;
  if (!(f->selector() & Q7_CAP_SEL_RECV) && !(f->tag() & Msg_contents_mask))
    return;
  printf("\n\e[31mKERNEL\e[m: Warning: VCPU makes syscall with IRQs enabled: PC=%lx\n",
         static_cast<unsigned long>(f->pc));
}

// The entry's rare states in one test, out of the common path: requests
// pending here stop the kernel, a vCPU thread is looked at more closely.
[[gnu::noinline, gnu::cold]] void check_entry_state(Thread *t, Mword state)
{
  assert_text(!(state & Thread_drq_ready), "!(current()->state() & Thread_drq_ready)");
  warn_vcpu_with_irqs(t, t->entry_frame());
}

}

Syscall sys_call_table[2] = { sys_invoke_fast, sys_cache_op_call };

void sys_invoke(Thread *t)
{
  Mword const state = t->state();
  if (rare_entry_state(state)) [[unlikely]]
    check_entry_state(t, state);
  Entry_frame *const f = t->entry_frame();
  Mword const selector = f->selector();
  Invoke_target const target = Invoke_target::decode(selector);

  // The reply capability leads straight into IPC: with the reply bit the
  // invocation is never the thread protocol. The calling thread itself is
  // its thread object with every right.
  if (target.kind == Invoke_target::Reply)
    {
      Unsigned8 rights;
      if (Thread *caller = t->take_reply_cap(&rights))
        t->invoke_ipc(caller, Unsigned8(selector), rights, f->r);
      else
        fail_not_existent(t, f);
      return;
    }
  if (target.kind == Invoke_target::Self)
    {
      t->invoke(Unsigned8(selector), Self_rights, f->r, t->utcb_words());
      return;
    }

  Kobject_iface *o = nullptr;
  Unsigned8 rights = 0;
  if (target.kind == Invoke_target::Slot)
    o = t->task()->obj_space()->lookup(target.index, &rights);
  if (!o)
    {
      fail_not_existent(t, f);
      return;
    }
  sys_invoke_object(t, o, rights);
}


void syscall_not_a_call(Thread *t, Trap_state *ts)
{
  ts->pc -= hsr_insn_length(ts->error_code);
  t->handle_slow_trap(ts);
}

void syscall_on_foreign_cpu(Thread *t)
{
  assert(t->check_for_current_cpu());
  __builtin_unreachable();
}

// Thread_cancel is cleared before every call. An alien thread's handler
// sees each call: before it runs, unless the handler let this one through,
// then after it ran.
void syscall_flagged(Thread *t, Trap_state *ts, Mword nr, Mword old)
{
  t->clear_cancel();
  if (!(old & (Thread_alien | Thread_vcpu_user)))
    {
      sys_call_table[nr](t);
      return;
    }
  if (old & Thread_dealien)
    {
      assert_text(t->on_home_or_offline(), "!check || check_for_current_cpu()");
      t->state_del(Thread_dealien);
      t->set_syscall_reported_after(true);
      sys_call_table[nr](t);
      t->set_syscall_reported_after(false);
      ts->error_code |= Dealien_done;
    }
  else
    ts->pc -= hsr_insn_length(ts->error_code);
  t->handle_slow_trap(ts);
}
