// The thread as a kernel object: a capability to a thread either talks to
// it by IPC or, with the protocol label -12 on a send, controls it through
// the thread protocol. Operations on a thread that runs on another CPU wait
// for the cross-CPU requests of the multiprocessor kernel; here they are
// refused. A thread on no CPU yet (a new one) is changed directly.

#include "kern/thread.h"
#include "kern/thread_create.h"

#include "kern/assert.h"
#include "kern/cap_item.h"
#include "kern/kobject_reply.h"
#include "kern/kobject_serve.h"
#include "kern/kernel_clock.h"
#include "kern/kernel_task.h"
#include "kern/task.h"
#include "kern/timeslice.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/vcpu_state.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"
#include "q7/msgtag.h"
#include "q7/thread_proto.h"
#include "q7/vcpu.h"

namespace {

using Kobject_reply::error;

Kobject_type_desc::Base const thread_bases[] = { { &Kobject::type_desc, 0 } };

enum : Mword
{
  Op_control = 0,
  Op_ex_regs = 1,
  Op_switch = 2,
  Op_consumed_time = 3,
  Op_vcpu_resume = Q7_THREAD_OP_VCPU_RESUME,
  Op_register_del_irq = 5,
  Op_modify_senders = 6,
  Op_vcpu_control = Q7_THREAD_OP_VCPU_CONTROL,
  Op_vcpu_doorbell = Q7_THREAD_OP_VCPU_DOORBELL,
  Op_set_tpidruro = 16,
  Op_mask = 0xffff,
  Right_control = 0x2,
  Sel_reply = 0x8,
  Sel_op_mask = 0xf,
  // Control's flags in MR0 and its words.
  Ctl_pager = 0x10000,
  Ctl_bind = 0x200000,
  Ctl_alien = 0x400000,
  Ctl_exc_handler = 0x1000000,
  Ctl_words = 6,
  Ctl_utcb_word = 5,
  Ctl_alien_word = 4,
  Cap_index_shift = 12,
  Rule_words = 4,
  Modify_senders_step = 50,  // senders per step between interrupt windows
};

Mword invalid() { return error(Kobject_reply::Invalid); }

}

Kobject_type_desc const Thread::type_desc = { thread_bases, 1, sizeof(Thread) };

void Thread::destroy(Reap_list *reap)
{
  Kobject::destroy(reap);
  if (!(state() & Thread_dead))
    kill();
  assert_text(valid(), "_magic == magic");
}

Kobject_dynamic_type Thread::dynamic_type()
{
  return { &type_desc, static_cast<Context *>(this) };
}

// A send without the reply bit that carries the thread label, or no
// operation at all with it, is the protocol; everything else is IPC.
void Thread::invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb)
{
  Mword const op = flags & Sel_op_mask;
  bool const protocol = !op || ((op & Kobject_invocation::Send) && !(op & Sel_reply));
  if (protocol && q7_msgtag_label(frame[0]) == Q7_PROTO_THREAD)
    {
      Task *const caller = current_task();
      Kobject_invocation::serve(flags | Kobject_invocation::Send, frame, utcb, [&](Mword *out) {
        return invoke_protocol(caller, rights, frame[0], utcb, out);
      });
      return;
    }
  current_thread()->invoke_ipc(this, flags, rights, frame);
}

Mword Thread::invoke_protocol(Task *caller, Unsigned8 rights, Mword tag, Mword *utcb, Mword *out)
{
  if (!q7_msgtag_words(tag))
    return error(Kobject_reply::Msg_too_short);
  Mword const op = utcb[0] & Op_mask;
  // What moves the thread, steers its senders or sets up its state needs
  // the control right, like Control: a copy of the capability without it
  // only talks to the thread, reads its time and yields to it.
  // One test of a bit for all of them: the vCPU's resume passes here on
  // every turn of its guest.
  enum : Mword
  {
    Control_ops = 1u << Op_ex_regs | 1u << Op_modify_senders | 1u << Op_vcpu_control
                  | 1u << Op_set_tpidruro | 1u << Op_register_del_irq | 1u << Op_vcpu_doorbell,
  };
  if (!(rights & Right_control) && op < 32 && ((Control_ops >> op) & 1))
    return error(Kobject_reply::No_right);
  switch (op)
    {
    case Op_control: return op_control(caller, rights, tag, utcb, out);
    case Op_ex_regs: return op_ex_regs(tag, utcb, out);
    case Op_switch: return op_switch(out);
    case Op_consumed_time: return op_consumed_time(out);
    case Op_vcpu_resume: return op_vcpu_resume(caller, tag);
    case Op_register_del_irq: return op_register_del_irq(caller, tag, utcb);
    case Op_modify_senders: return op_modify_senders(tag, utcb);
    case Op_vcpu_control: return op_vcpu_control(tag, utcb);
    case Op_vcpu_doorbell: return op_bind_vcpu_doorbell(caller, tag, utcb);
    case Op_set_tpidruro: return op_set_tpidruro(tag, utcb);
    default: return error(Kobject_reply::No_opcode);
    }
}

Mword Thread::op_control(Task *caller, Unsigned8 rights, Mword tag, Mword *utcb, Mword *out)
{
  if (!(rights & Right_control))
    return error(Kobject_reply::No_right);
  if (q7_msgtag_words(tag) < Ctl_words)
    return invalid();

  Mword const flags = utcb[0];
  Mword const old_pager = _pager, old_exc = _exc_handler;
  if (flags & Ctl_bind)
    {
      Task *task;
      Unsigned8 task_rights;
      if (Mword const r = Cap_item::lookup(caller, tag, utcb, &task, &task_rights))
        return r;
      if (!(task->task_perms() & Space::Perm_ku_mem))
        return invalid();
      if (!(task_rights & Right_control))
        return error(Kobject_reply::No_right);
      if (!bind(task, utcb[Ctl_utcb_word]))
        return invalid();
    }
  control((flags & Ctl_pager) ? utcb[1] >> Cap_index_shift : No_cap,
          (flags & Ctl_exc_handler) ? utcb[2] >> Cap_index_shift : No_cap);
  if (flags & Ctl_alien)
    {
      bool const on = utcb[Ctl_alien_word] & Ctl_alien;
      Mword const add = on ? Mword(Thread_alien) : 0;
      Mword const del = on ? Mword(Thread_dealien) : Mword(Thread_alien);
      if (check_for_current_cpu())
        state_change(~del, add);
      else
        set_remote_state(add, del);
    }
  out[1] = old_pager << Cap_index_shift;
  out[2] = old_exc << Cap_index_shift;
  return Kobject_reply::tag(0, 3);
}

namespace {

// An Ex_regs for the thread's own CPU: the new values in, the old out.
struct Ex_regs_request
{
  Thread *thread;
  Address ip, sp;
  Mword ops;
  Address old_ip, old_sp;
  Mword mode;
  bool done;
};

}

unsigned Thread::handle_remote_ex_regs(Drq *, Context *, void *arg)
{
  Ex_regs_request *const rq = static_cast<Ex_regs_request *>(arg);
  rq->done = rq->thread->ex_regs(rq->ip, rq->sp, &rq->old_ip, &rq->old_sp, &rq->mode, rq->ops);
  return 0;
}

Mword Thread::op_ex_regs(Mword tag, Mword *utcb, Mword *out)
{
  if (q7_msgtag_words(tag) != 3)
    return invalid();
  // A thread bound to no task has no user space of its own: started, it
  // would run at user level on the kernel's page directory.
  if (task() == kernel_task())
    return invalid();
  Ex_regs_request rq = { this, utcb[1], utcb[2], utcb[0] & ~Mword(Op_mask), 0, 0, 0, false };
  TRACE_POINT(exr, r->set_word(Exr_thread, debug_id); r->set_word(Exr_ip, utcb[1]);
              r->set_word(Exr_sp, utcb[2]); r->set_word(Exr_flags, utcb[0]));
  // A thread of another CPU changes there, where its state and queues live.
  if (on_home_or_offline())
    handle_remote_ex_regs(nullptr, nullptr, &rq);
  else
    send_drq(handle_remote_ex_regs, &rq);
  if (!rq.done)
    return invalid();
  out[0] = rq.mode;
  out[1] = rq.old_ip;
  out[2] = rq.old_sp;
  return Kobject_reply::tag(0, 3);
}

// A ready thread of this CPU runs at once on the caller's time; otherwise
// the caller learns what is left of its timeslice and gives the CPU up.
Mword Thread::op_switch(Mword *out)
{
  Thread *const caller = current_thread();
  if (this == caller || !check_for_current_cpu())
    return 0;
  Unsigned64 left = 0;
  if (state() & Thread_ready)
    {
      if (caller->switch_to_locked(this, Helping) != Switched)
        caller->schedule();
    }
  else
    {
      Unsigned64 const end = Timeslice_timeout::timeslice_timeout.current().expiry();
      Unsigned64 const now = kernel_clock_us();
      left = end > now ? end - now : 0;
      caller->schedule();
    }
  out[0] = Mword(left);
  out[1] = Mword(left >> 32);
  return Kobject_reply::tag(0, 2);
}

namespace {

struct Consumed_time_request
{
  Thread *thread;
  Unsigned64 time;
};

}

unsigned Thread::read_consumed_time(Drq *, Context *, void *arg)
{
  Consumed_time_request *const rq = static_cast<Consumed_time_request *>(arg);
  rq->time = rq->thread->consumed_time();
  return 0;
}

// The count is charged by its CPU's ticks: read there for a thread of
// another CPU.
Mword Thread::op_consumed_time(Mword *out)
{
  Consumed_time_request rq = { this, 0 };
  if (on_home_or_offline())
    read_consumed_time(nullptr, nullptr, &rq);
  else
    send_drq(read_consumed_time, &rq);
  out[0] = Mword(rq.time);
  out[1] = Mword(rq.time >> 32);
  return Kobject_reply::tag(0, 2);
}

// Every queued sender's label is rewritten by the first rule that matches.
// A long list goes in steps with interrupts open between them; the list's
// cursor keeps the walk's place and tells a second walk that one runs.
Mword Thread::op_modify_senders(Mword tag, Mword const *utcb)
{
  if (!check_for_current_cpu())
    return invalid();
  Mword const words = q7_msgtag_words(tag);
  unsigned const rules = words > Rule_words ? unsigned((words - 1) / Rule_words) : 0;
  if (!rules)
    return 0;
  Cpu_lock_guard irqs;
  if (_sender_list.cursor())
    return error(Kobject_reply::Busy);
  Prio_list_elem *e = _sender_list.first();
  if (!e)
    return 0;

  inc_ref();
  _sender_list.set_cursor(e);
  Mword result = 0;
  for (;;)
    {
      for (unsigned n = 0; n < Modify_senders_step && (e = _sender_list.cursor()); ++n)
        {
          _sender_list.set_cursor(_sender_list.next(e));
          static_cast<Sender *>(e)->change_label(utcb + 1, rules);
        }
      if (!_sender_list.cursor())
        break;
      cpu_lock.clear();
      cpu_lock.lock();
      if (!check_for_current_cpu())
        {
          result = invalid();
          break;
        }
    }
  _sender_list.set_cursor(nullptr);
  if (dec_ref())
    delete this;
  return result;
}

// Only a vCPU resumes, and only itself.
Mword Thread::op_vcpu_resume(Task *caller, Mword tag)
{
  if (this != current() || !(state() & Thread_vcpu_enabled))
    return invalid();
  return vcpu_resume(caller, tag);
}

// The state page must lie inside one kernel-user memory area of the
// thread's own task; an extended vCPU needs the virtual GIC and must be
// set up on its own CPU, whose registers it changes.
Mword Thread::op_vcpu_control(Mword tag, Mword const *utcb)
{
  if (q7_msgtag_words(tag) < 2 || !utcb[1])
    return invalid();
  bool const ext = utcb[0] & Q7_THREAD_VCPU_CONTROL_EXT;
  Address const addr = utcb[1];
  Ku_mem const *m = own_task()->find_ku_mem(addr, ext ? Q7_VCPU_EXT_STATE_SIZE : Q7_VCPU_STATE_SIZE);
  if (!m || (ext && (!vgic || !on_home_or_offline())))
    return invalid();
  vcpu_control(reinterpret_cast<Vcpu_state *>(static_cast<char *>(m->k_addr) + (addr - m->u_addr)), addr,
               ext);
  return 0;
}

Mword Thread::op_set_tpidruro(Mword tag, Mword const *utcb)
{
  if (q7_msgtag_words(tag) < 2)
    return invalid();
  _tls_ro = utcb[1];
  if (state() & Thread_vcpu_enabled)
    _vcpu_state->host_tpidruro = _tls_ro;
  if (this == current())
    Sysreg::write_tpidruro(_tls_ro);
  return 0;
}

Kobject_iface *create_thread(Ram_quota *quota, Task *, Mword, Mword *, Mword *, int *err,
                             Mword *)
{
  Thread *const t = create_thread_object(quota, err);
  return t ? static_cast<Kobject *>(t) : nullptr;
}
