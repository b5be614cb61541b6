// The thread life cycle up to its start: construction, binding to a task,
// pager and exception handler, and setting its registers.

#include "kern/thread.h"

#include <string.h>

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/kernel_task.h"
#include "kern/task.h"
#include "kern/arm/sysreg.h"
#include "kern/arm/vectors.h"

namespace {

enum : Mword
{
  Psr_mode_mask = 0x1f,
  Psr_mode_usr = 0x10,
  Psr_mode_sys = 0x1f,
  Psr_thumb = 0x20,
  Hcr_tge = Hyp_regs::Hcr_tge,
};

}

// The fields every thread has, kernel threads included.
void Thread::init_parts(Ram_quota *quota)
{
  _quota = quota;
  assert_text(state() == 0, "state(false) == 0");
  __atomic_fetch_add(&_ref_count, 1, __ATOMIC_SEQ_CST);
  _space = (_space & Space_flag) | reinterpret_cast<Mword>(static_cast<Mem_space *>(kernel_task()));
  _magic = Magic;
}

Thread::Thread(Ram_quota *quota, Kernel_parts_tag)
{
  init_parts(quota);
}

Thread::Thread(Ram_quota *quota)
{
  init_parts(quota);

  // The first switch to the thread returns into start_user.
  Address sp = kernel_sp() - sizeof(Mword);
  *reinterpret_cast<Mword *>(sp) = reinterpret_cast<Mword>(&Thread::start_user);
  set_kernel_sp(sp);

  Trap_state *ts = trap_state();
  memset(&ts->r, 0, Entry_frame_size);
  ts->psr = Psr_mode_usr;
  state_add(Thread_dead);
}

bool Thread::killed()
{
  return trap_state()->pc == reinterpret_cast<Mword>(&dead_thread_stub);
}

// The space word's lock bit, taken with interrupts off.
void Thread::lock_space()
{
  for (;;)
    {
      Mword old = __atomic_load_n(&_space, __ATOMIC_RELAXED);
      if (old & Space_flag)
        {
          Sysreg::wfe();
          continue;
        }
      if (__atomic_compare_exchange_n(&_space, &old, old | Space_flag, false,
                                      __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return;
    }
}

void Thread::unlock_space()
{
  __atomic_fetch_and(&_space, ~Mword(Space_flag), __ATOMIC_RELEASE);
  Sysreg::dsb();
  Sysreg::sev();
}

bool Thread::bind(Task *task, Address utcb_user)
{
  Ku_mem const *m = task->find_ku_mem(utcb_user, Utcb_size);
  if (!m)
    return false;

  Cpu_lock_guard irqs;
  lock_space();
  Mem_space *old = reinterpret_cast<Mem_space *>(_space & ~Mword(Space_flag));
  if (old && old != static_cast<Mem_space *>(kernel_task()))
    {
      unlock_space();
      return false;
    }

  _space = reinterpret_cast<Mword>(static_cast<Mem_space *>(task)) | Space_flag;
  task->inc_ref();
  _utcb_user = utcb_user;
  _utcb_kernel = static_cast<char *>(m->k_addr) + (utcb_user - m->u_addr);
  _tls_rw = _tls_ro = utcb_user;
  unlock_space();
  return true;
}

void Thread::bind_kernel(Task *task)
{
  Cpu_lock_guard irqs;
  lock_space();
  _space = reinterpret_cast<Mword>(static_cast<Mem_space *>(task)) | Space_flag;
  task->inc_ref();
  unlock_space();
}

int Thread::control(Mword pager, Mword exc_handler)
{
  if (pager != No_cap)
    _pager = pager;
  if (exc_handler != No_cap)
    _exc_handler = exc_handler;
  return 0;
}

// Plain user mode or guest-kernel mode as ops asks; false when refused.
bool Thread::set_exec_mode(Mword ops)
{
  if (ops > Exr_valid_mask)
    return false;
  Mword mode = ops & Exr_mode_mask;
  if (mode == 0)
    return true;
  if (mode == Exr_mode_mask || (state() & Thread_ext_vcpu_enabled))
    return false;

  Trap_state *ts = trap_state();
  bool guest = mode == Exr_mode_guest;
  // A guest's way back to its own mode goes through its registers: the
  // direct road may no longer send it to user mode at once.
  if (guest)
    {
      hyp_regs().hcr &= ~Unsigned64(Hcr_tge);
      leave_road();
    }
  else
    hyp_regs().hcr |= Hcr_tge;
  ts->psr = (ts->psr & ~Psr_mode_mask) | (guest ? Psr_mode_sys : Psr_mode_usr);

  if (this == current())
    {
      Sysreg::write_hcr(Mword(hyp_regs().hcr));
      if (guest)
        load_guest_regs();
    }
  return true;
}

// The stub runs in HYP mode with interrupts masked whatever the user left
// in its psr: only the mode and Thumb bits would be replaced otherwise, and
// a user's big-endian or IT-block state would run the kernel's stub.
void Thread::redirect_user_return(void (*stub)())
{
  enum : Mword { Psr_stub = 0x1da };  // HYP mode; asynchronous aborts, IRQ and FIQ masked
  Trap_state *const ts = trap_state();
  _redirected_user_pc = ts->pc;
  _redirected_user_psr = ts->psr;
  ts->pc = reinterpret_cast<Mword>(stub);
  ts->psr = Psr_stub;
}

bool Thread::ex_regs(Address ip, Address sp, Address *o_ip, Address *o_sp, Mword *o_flags,
                     Mword ops)
{
  Trap_state *ts = trap_state();
  bool redirected = _redirected_user_pc != User_pc_not_redirected;
  Mword &pc = redirected ? _redirected_user_pc : ts->pc;
  Mword &psr = redirected ? _redirected_user_psr : ts->psr;

  if (o_sp)
    *o_sp = ts->usp;
  if (o_ip)
    *o_ip = pc | ((psr & Psr_thumb) ? 1 : 0);
  if (o_flags)
    *o_flags = (hyp_regs().hcr & Hcr_tge) ? Exr_mode_user : Exr_mode_guest;

  // A killed thread never starts again: its kernel stack ends in its kill,
  // where it would run on.
  if (killed())
    return false;
  // A thread inside an exception IPC is left alone.
  if (!(ops & Exr_cancel) && (state() & Thread_exc_in_progress))
    return true;
  if (!set_exec_mode(ops))
    return false;

  Cpu_lock_guard irqs;
  bool woken = false;
  if (state() & Thread_dead)
    {
      assert_text(on_home_or_offline(), "!check || check_for_current_cpu()");
      state_change(~Mword(Thread_dead), Thread_ready);
      woken = true;
    }
  if (ops & Exr_cancel)
    {
      state_add(Thread_ready | Thread_cancel);
      woken = true;
    }

  if ((ops & Exr_trigger_exception) && !redirected)
    redirect_user_return(exception_trigger_stub);

  if (ip != ~Address(0))
    {
      // After a trigger the start goes where the stub returns to.
      Mword &to_pc = redirected || (ops & Exr_trigger_exception) ? _redirected_user_pc : pc;
      Mword &to_psr = redirected || (ops & Exr_trigger_exception) ? _redirected_user_psr : psr;
      to_pc = ip & ~Address(1);
      to_psr = (ip & 1) ? (to_psr | Psr_thumb) : (to_psr & ~Mword(Psr_thumb));
    }
  if (sp != ~Address(0))
    ts->usp = sp;

  // A thread woken here must be queued, or it stays ready and never runs.
  if (woken && check_for_current_cpu())
    Sched_context::ready_enqueue(sched());
  return true;
}
