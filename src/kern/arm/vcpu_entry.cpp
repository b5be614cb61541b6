// The way from a running vCPU into its upcall handler: leaving its user
// mode (the guest's registers into the state page, the host's back, the
// thread's own address space), saving the interrupted state, and the entry
// frame of the handler.

#include "kern/thread.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/thread_ipc_bits.h"
#include "kern/arm/cpu.h"
#include "kern/arm/fpu.h"
#include "kern/arm/guest_regs.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/timer_regs.h"
#include "kern/arm/vcpu_entry.h"
#include "kern/arm/vcpu_state.h"
#include "kern/arm/vectors.h"
#include "kern/arm/trace_point.h"
#include "kmon/tbuf_event_formatters.h"

namespace {

enum : Mword
{
  Psr_usr = 0x10,
  Psr_sys = 0x1f,
  Psr_aif = 0x1c0,
  Sctlr_m = 1u << 0,
  Sctlr_c = 1u << 2,
  Sctlr_i = 1u << 12,
  Sctlr_te = 1u << 28,
  Err_irq_kept = 0x03ff0000,  // bits of the old err an interrupt upcall keeps
  Err_msg_class = Mword(Q7_VCPU_ERR_MSG_CLASS) << 26,
  Label_mask = 0xffff,
};

// The lower-mode SCTLR of a vCPU's kernel side: caches on, its own
// translation off.
Mword host_sctlr() { return (Cpu::user_sctlr & ~Mword(Sctlr_m | Sctlr_te)) | Sctlr_c | Sctlr_i; }

}

// The guest ran at PL1: its registers go into the page, the host's come
// back: into the CPU when the thread runs (live), else into the copies the
// context switch loads when it next runs.
void Thread::vcpu_guest_to_page(Vcpu_state *v, bool live)
{
  if (live)
    {
      v->user_tpidruro = Sysreg::read_tpidruro();
      v->guest_sctlr = Sysreg::read_sctlr();
      v->guest_fcseidr = Guest_regs::read_fcseidr();
      v->guest_cntv_ctl = Timer_regs::read_cntv_ctl();
      Guest_regs::write_fcseidr(0);
      Sysreg::write_sctlr(host_sctlr());
      Timer_regs::write_cntv_ctl(0);
      Timer_regs::write_cntvoff(0);
      vgic->save_and_disable(v->vgic_state());
    }
  else
    {
      // The switch away saved the interface, the register block and the bank.
      v->user_tpidruro = _tls_ro;
      v->guest_sctlr = v->sctlr;
      v->guest_fcseidr = v->fcseidr;
      v->guest_cntv_ctl = hyp_regs().cntv_ctl;
      v->fcseidr = 0;
      v->sctlr = host_sctlr();
      hyp_regs().cntv_ctl = 0;
    }
  hyp_regs().cntvoff = 0;
  v->vtimer = _vtimer.w;
}

bool Thread::vcpu_enter_kernel_mode(Vcpu_state *v)
{
  if (!(state() & Thread_vcpu_enabled))
    return false;
  v->saved_state = v->state;
  v->state &= ~Unsigned16(Vcpu_state::Kernel_side_flags);
  v->entry_sp = (v->saved_state & Q7_VCPU_F_USER_MODE) ? v->user_sp : trap_state()->usp;
  if (!(state() & Thread_vcpu_user))
    return false;

  bool const live = this == current();
  bool const fpu_was_disabled = state() & Thread_vcpu_fpu_disabled;
  state_del(Thread_vcpu_user | Thread_vcpu_fpu_disabled);
  if (state() & Thread_ext_vcpu_enabled)
    {
      if (!(hyp_regs().hcr & Hyp_regs::Hcr_tge))
        vcpu_guest_to_page(v, live);
      hyp_regs().hcr = (Unsigned64(v->host_hcr[1]) << 32) | v->host_hcr[0] | Vcpu_state::Host_hcr_forced;
      if (live)
        Sysreg::write_hcr(Mword(hyp_regs().hcr));
    }
  _tls_ro = v->host_tpidruro;
  if (live)
    Sysreg::write_tpidruro(_tls_ro);
  if (live && fpu_was_disabled && (state() & Thread_fpu_owner))
    Fpu::enable();

  if (!(_vcpu_user_space & Vcpu_space_active))
    return false;
  _vcpu_user_space &= ~Mword(Vcpu_space_active);
  if (!live)
    return false;
  vm_space()->make_current();
  return true;
}

bool Thread::vcpu_ipc_upcall(Sender *s)
{
  Mword const blocked = Mword(Ipc_bits) | Thread_drq_wait | Thread_lock_wait | Thread_dead | Thread_suspended;
  Mword const st = state();
  if (!(st & Thread_vcpu_enabled) || (st & blocked) || !(st & Thread_ready)
      || !(_vcpu_state->state & Q7_VCPU_F_IRQ) || exit_redirected())
    return false;
  Vcpu_state *const v = _vcpu_state;
  TRACE_POINT(vcpu, tbuf_record_vcpu(r, Vcpu_ipc, Address(task()), Address(s), trap_state()->usp, 0, 0));
  vcpu_enter_kernel_mode(v);
  v->saved.err |= Err_msg_class;
  _rcv_regs = reinterpret_cast<Mword *>(v->msg);
  _partner = s;
  state_add(Thread_rcv_wait);
  redirect_user_return(vcpu_upcall_stub);
  return true;
}

// The handler starts afresh in the vCPU's own mode: nothing of the
// interrupted state's execution bits (endianness, IT block, Jazelle, flags)
// is carried into it.
Address Thread::vcpu_prepare_entry(Vcpu_state *v)
{
  Trap_state *const ts = trap_state();
  ts->usp = v->entry_sp;
  ts->pc = v->entry_ip;
  ts->psr = Psr_aif | ((hyp_regs().hcr & Hyp_regs::Hcr_tge) ? Psr_usr : Psr_sys);
  return _vcpu_state_user;
}

void Thread::vcpu_upcall_from_trap(Trap_state *ts)
{
  Vcpu_state *const v = _vcpu_state;
  vcpu_enter_kernel_mode(v);
  *v->saved_regs() = *ts;
  Address const arg = vcpu_prepare_entry(v);
  ts->r[0] = arg;
  ts->r[1] = ts->r[2] = ts->r[3] = ts->r[12] = 0;
}

void vcpu_irq_upcall(Thread *t, Mword label)
{
  Vcpu_state *const v = t->vcpu_state();
  t->vcpu_enter_kernel_mode(v);
  v->saved.err = Q7_VCPU_ERR_IRQ | (v->saved.err & Err_irq_kept) | (label & Label_mask);
  t->redirect_user_return(vcpu_upcall_stub);
}

// In the stub: ts is the thread's whole trap frame again, its pc and psr
// still in the redirect fields; the err and pfa words of the page stay as
// the upcall wrote them.
Address vcpu_upcall_save(Trap_state *ts)
{
  Thread *const t = Thread::current_thread();
  Vcpu_state *const v = t->vcpu_state();
  t->take_redirected_user_return(ts);
  Trap_state *const saved = v->saved_regs();
  Mword const pfa = saved->pfa, err = saved->error_code;
  *saved = *ts;
  saved->pfa = pfa;
  saved->error_code = err;
  return t->vcpu_prepare_entry(v);
}
