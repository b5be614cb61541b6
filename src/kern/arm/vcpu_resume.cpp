// Vcpu_resume: a vCPU's upcall handler hands the CPU back to the state in
// its vCPU state page, its own kernel side or its user mode in the vCPU
// user task; an extended vCPU's guest gets its registers, its virtual GIC
// and its virtual timer back.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/fpage.h"
#include "kern/kobject_reply.h"
#include "kern/msg_items.h"
#include "kern/obj_space.h"
#include "kern/arm/fpu.h"
#include "kern/arm/guest_regs.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/timer_regs.h"
#include "kern/arm/vcpu_state.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"
#include "q7/msgtag.h"

extern "C" [[noreturn]] void thread_user_exit(Trap_state *ts);

namespace {

enum : Signed32 { No_user_task = -2 };  // a resume into user mode without a vCPU user task

enum : Mword
{
  Mr_count = 63,
  Map_result_mask = 0xff,
  Error_word = 0x1ec / sizeof(Mword),
  User_task_cmd_mask = 0x80f,
  Right_control = 0x2,
  Cap_index_shift = 12,
};

Mword reply(Signed32 e) { return Kobject_reply::error(Kobject_reply::Error(e)); }

}

void Task::resume_vcpu(Thread *th, Vcpu_state *v, bool user_mode)
{
  Trap_state *const ts = th->trap_state();
  *ts = *v->saved_regs();
  ts->psr = Msg_items::sanitised_psr(ts->psr, th->hyp_regs().hcr & Hyp_regs::Hcr_tge);
  if (user_mode)
    {
      assert(th->check_for_current_cpu());
      v->state |= Q7_VCPU_F_IRQ | Q7_VCPU_F_PAGE_FAULTS | Q7_VCPU_F_EXCEPTIONS;
    }
  th->set_vcpu_user(user_mode);
  TRACE_POINT(vcpu, tbuf_record_vcpu(r, Vcpu_return, v->state, ts->pc, ts->usp, Address(th->task()), 0));
  th->vm_space()->make_current();
  thread_user_exit(ts);
}

// The user-task word names the task whose space the vCPU's user mode runs
// in, or asks to let go of it; 0 keeps the one there is.
Mword Thread::take_vcpu_user_task(Task *caller, Mword word)
{
  if ((word & User_task_cmd_mask) == Q7_VCPU_USER_TASK_DETACH)
    {
      set_vcpu_user_task(nullptr);
      return 0;
    }
  if ((word & User_task_cmd_mask) || !(word >> Cap_index_shift))
    return 0;
  Unsigned8 rights = 0;
  Kobject_iface *o = caller->obj_space()->lookup(word >> Cap_index_shift, &rights);
  Task *const t = o ? kobject_cast<Task>(o) : nullptr;
  if (!t || !(rights & Right_control))
    return reply(Kobject_reply::No_right);
  set_vcpu_user_task(t);
  return 0;
}

// The guest's own registers for a resume into its kernel; the timer
// record follows the new timer word.
void Thread::load_guest_kernel(Vcpu_state *v)
{
  Guest_regs::write_fcseidr(v->guest_fcseidr);
  Sysreg::write_sctlr(v->guest_sctlr);
  Timer_regs::write_cntv_ctl(v->guest_cntv_ctl);
  hyp_regs().cntvoff = v->guest_cntvoff;
  Timer_regs::write_cntvoff(v->guest_cntvoff);
  Guest_regs::write_vmpidr(v->vmpidr);
  Guest_regs::write_vpidr(v->vpidr);
  vgic->load(v->vgic_state(), true);

  bool const was_busy = Vtimer_word::busy(_vtimer.w);
  _vtimer.w = v->vtimer;
  bool const busy = Vtimer_word::busy(_vtimer.w);
  if (was_busy && !busy)
    {
      if (vcpu_retract_irq(&_vtimer, false) == Vcpu_irqs::Left_active)
        _vtimer.w |= Vtimer_word::Active;
    }
  else if (!was_busy && busy)
    vcpu_inject_irq(_vtimer.word(), &_vtimer);
  vgic_fill_lrs();
  vtimer_sync_mask();
}

// A sender queued while the upcall handler ran: the handler gets its
// message at once instead of the resume. Returns when there was none after
// all; the resume goes on.
void Thread::vcpu_take_pending_message(Vcpu_state *v)
{
  enum : Mword { Zero_timeouts = 0x04000400, All_rights = 0xf };
  Mword *const frame = reinterpret_cast<Mword *>(v->msg);
  ipc_send_receive(0, 0, nullptr, true, nullptr, Zero_timeouts, frame, All_rights);
  if ((frame[Entry_frame::Tag_reg] & Q7_MSGTAG_ERROR) || exit_redirected())
    return;
  v->saved.err |= Mword(Q7_VCPU_ERR_MSG_CLASS) << 26;
  Trap_state *const ts = trap_state();
  for (Mword &r : ts->r)
    r = 0;
  ts->r[0] = vcpu_prepare_entry(v);
  ts->usp = (v->saved_state & Q7_VCPU_F_USER_MODE) ? v->user_sp : v->saved.sp;
  thread_user_exit(ts);
}

// The message's map items, each {control word, flexpage}, map from the
// caller's task into the vCPU user task, one after the other.
Mword Thread::vcpu_map_items(Task *caller, Mword tag)
{
  unsigned const words = q7_msgtag_words(tag), items = q7_msgtag_items(tag);
  if (!items)
    return 0;
  Task *const dst = vcpu_user_task();
  if (!dst)
    return reply(No_user_task);
  if (words + 2 * items > Mr_count)
    return reply(Kobject_reply::Invalid);
  Mword *const mr = utcb_words();
  for (unsigned i = 0; i < items; ++i)
    {
      Mword result;
      if (!Task::map_between(caller, q7_fpage(mr[words + 2 * i + 1]), dst, mr[words + 2 * i], &result))
        return reply(Kobject_reply::Invalid);
      if (result & Map_result_mask)
        {
          mr[Error_word] = result;
          return Q7_MSGTAG_ERROR;
        }
    }
  return 0;
}

Mword Thread::vcpu_resume(Task *caller, Mword tag)
{
  Vcpu_state *const v = _vcpu_state;
  if (Mword const r = take_vcpu_user_task(caller, v->user_task))
    return r;
  if (Mword const r = vcpu_map_items(caller, tag))
    return r;

  cpu_lock.lock();
  if ((v->saved_state & Q7_VCPU_F_IRQ) && _sender_list.first())
    vcpu_take_pending_message(v);
  // A kill or an exception trigger that came while the message was taken
  // waits in the exit; a resume would overwrite it.
  if (exit_redirected())
    {
      cpu_lock.clear();
      return reply(Kobject_reply::Busy);
    }
  v->state = v->saved_state;
  if (!(v->state & Q7_VCPU_F_USER_MODE))
    own_task()->resume_vcpu(this, v, false);
  Task *const user_task = vcpu_user_task();
  if (!user_task)
    {
      cpu_lock.clear();
      return reply(No_user_task);
    }

  if (v->state & Q7_VCPU_F_FPU_ENABLED)
    state_del(Thread_vcpu_fpu_disabled);
  else
    {
      state_add(Thread_vcpu_fpu_disabled);
      Fpu::disable();
    }
  if (state() & Thread_ext_vcpu_enabled)
    {
      hyp_regs().hcr = (Unsigned64(v->guest_hcr[1]) << 32) | v->guest_hcr[0] | Vcpu_state::Host_hcr_forced;
      if (!(hyp_regs().hcr & Hyp_regs::Hcr_tge))
        load_guest_kernel(v);
      Sysreg::write_hcr(Mword(hyp_regs().hcr));
      v->host_tpidruro = Sysreg::read_tpidruro();
    }
  _tls_ro = v->user_tpidruro;
  Sysreg::write_tpidruro(_tls_ro);
  user_task->resume_vcpu(this, v, true);
}

void Thread::set_vcpu_user(bool user_mode)
{
  if (user_mode)
    {
      state_add(Thread_vcpu_user);
      _vcpu_user_space |= Vcpu_space_active;
    }
  else
    _vcpu_user_space &= ~Mword(Vcpu_space_active);
}

// The reference the vCPU holds on its user task moves to t (null: none).
void Thread::set_vcpu_user_task(Task *t)
{
  Task *const old = vcpu_user_task();
  if (old == t)
    return;
  if (t)
    t->inc_ref();
  bool const was_active = _vcpu_user_space & Vcpu_space_active;
  _vcpu_user_space = t ? reinterpret_cast<Mword>(static_cast<Mem_space *>(t)) : 0;
  // The CPU must not go on in the space of a task that may go now.
  if (was_active && this == current())
    vm_space()->make_current();
  if (old && old->dec_ref())
    delete old;
}
