#pragma once
// The schedulable part of every thread. A context lives at the base of its
// own naturally aligned 4-KB block whose top holds the kernel stack, so the
// running context is the stack pointer rounded down, and anything placed in
// the block (an IPC timeout, a request) finds its context the same way.

#include "kern/arm/hyp_regs.h"
#include "kern/arm/vcpu_irqs.h"
#include "kern/drq.h"
#include "kern/per_cpu_data.h"
#include "kern/queue.h"
#include "kern/sched_context.h"
#include "kern/spin_lock.h"
#include "kern/thread_state.h"
#include "types/types.h"

struct Fpu_state;
class Irq_base;
class Mem_space;
class Switch_lock;
class Migration;
class Timeout;
struct Vcpu_state;

#ifdef __arm__
// The text of one exclusive read-modify-write of a state word, local label
// n, for an asm statement whose operands v and fail are scratch registers
// and whose named operands addr, clr and set are the word's address and
// the flags to clear and to set.
#define Q7_STATE_EXCLUSIVE_PAIR(n, addr, clr, set)  \
  #n ": ldrex %[v], [%[" #addr "]]\n"              \
  "bic %[v], %[v], %[" #clr "]\n"                  \
  "orr %[v], %[v], %[" #set "]\n"                  \
  "strex %[fail], %[v], [%[" #addr "]]\n"          \
  "cmp %[fail], #0\n"                              \
  "bne " #n "b\n"
#endif

class Context
{
public:
  enum : Mword
  {
    Size = 4096,               // the block a context lives in
    Entry_frame_size = 72,     // user registers at the top of the block
    Initial_kernel_sp = Size - Entry_frame_size,  // from the block base
    Space_flag = 2,            // flag bit of the space word
    Vcpu_space_active = 1,     // vcpu_user_space bit: switch to it instead of space
    User_pc_not_redirected = ~Mword(0),
  };

  // _running_under_lock values.
  enum Running_under_lock : Mword
  {
    Not_under_lock = 0,   // not running while holding locks
    Reserved_by_helper = 1, // a helping waiter is switching to it
    Running_locked = 2,   // running while holding Switch_locks
  };

  // Whose time a switched-to context runs on.
  enum Switch_mode
  {
    Helping,      // the waiter's: the running context becomes the donor
    Own_time,     // its own: the donor is the context itself
    Keep_donor,   // unchanged
  };

  // Results of switch_to_locked and switch_to_helping.
  enum Switch_result
  {
    Switched = 0,       // switched, resumed later with nothing pending
    Switched_resched = 1, // resumed; the caller must schedule again
    Not_switched = 2,   // no switch happened
  };

  Context();
  virtual ~Context() = default;
  Context(Context const &) = delete;
  Context &operator=(Context const &) = delete;

  // Runs on the new home CPU after a migration (slot 2).
  virtual void finish_migration() = 0;
  // Starts a pending migration; returns whether to reschedule (slot 3).
  virtual bool initiate_migration() = 0;

  // The context whose 4-KB block holds p.
  static Context *of(void const *p)
  { return reinterpret_cast<Context *>(reinterpret_cast<Address>(p) & ~(Address(Size) - 1)); }

  // The state word.
  Mword state() const { return __atomic_load_n(&_state, __ATOMIC_RELAXED); }

  // Plain changes of the state word: on the home CPU under the CPU lock.
  // They are atomic all the same: a lock holder helped onto another CPU may
  // set request flags on a context of that CPU while its home CPU changes
  // other flags of the same word, and a plain store would lose them.
  void state_add(Mword bits) { __atomic_fetch_or(&_state, bits, __ATOMIC_SEQ_CST); }
  void state_del(Mword bits) { __atomic_fetch_and(&_state, ~bits, __ATOMIC_SEQ_CST); }
  // New state = (state & mask) | bits, as one atomic step. Inline: the
  // IPC path changes a partner's state on every message.
  void state_change(Mword mask, Mword bits)
  {
#ifdef __arm__
    // The exclusive pair alone, between the full barriers of a sequentially
    // consistent exchange: the compiler's loop around a compare-and-swap
    // reads and compares once more.
    // Constant flags go in as immediates where they fit.
    Mword v, fail;
    asm volatile("dmb ish\n" Q7_STATE_EXCLUSIVE_PAIR(1, a, clr, set) "dmb ish"
                 : [v] "=&r"(v), [fail] "=&r"(fail)
                 : [a] "r"(&_state), [clr] "rI"(~mask), [set] "rI"(bits)
                 : "cc", "memory");
#else
    Mword old = state();
    while (!__atomic_compare_exchange_n(&_state, &old, (old & mask) | bits, true,
                                        __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
      ;
#endif
  }
  // This context's state change and then c's, each one atomic step in
  // that order, both contexts of this CPU and neither running elsewhere.
  // Only the exclusives, no barriers: the steps must not lose a flag that
  // another CPU sets in either word at the same time (a request's
  // Thread_drq_ready), and the exclusive pair alone sees to that. Ordering
  // against other memory matters only to a reader of the word on another
  // CPU that acts on what it finds without the word's CPU, and there is
  // none: what another CPU does to such a context (a remote IPC, a kill, a
  // migration, a remote wake-up) it does through the context's home CPU,
  // whose requests run after this step in its own program order; the
  // kernel debugger reads the words only with every other CPU stopped.
  // Inline: the IPC road wakes its partner and waits itself on every
  // message.
  void state_change_then(Mword mask, Mword bits, Context *c, Mword c_mask, Mword c_bits)
  {
#ifdef __arm__
    Mword v, fail;
    asm volatile(Q7_STATE_EXCLUSIVE_PAIR(1, a, clr, set) Q7_STATE_EXCLUSIVE_PAIR(2, c_a, c_clr, c_set)
                 : [v] "=&r"(v), [fail] "=&r"(fail)
                 : [a] "r"(&_state), [clr] "rI"(~mask), [set] "rI"(bits),
                   [c_a] "r"(&c->_state), [c_clr] "rI"(~c_mask), [c_set] "rI"(c_bits)
                 : "cc", "memory");
#else
    state_change(mask, bits);
    c->state_change(c_mask, c_bits);
#endif
  }

  bool runnable() const { return state() & Thread_ready_mask; }

  Cpu_number cpu() const { return _cpu; }
  void set_cpu(Cpu_number c) { _cpu = c; }
  Cpu_number home_cpu() const { return __atomic_load_n(&_home_cpu, __ATOMIC_RELAXED); }
  void set_home_cpu(Cpu_number c) { __atomic_store_n(&_home_cpu, c, __ATOMIC_RELAXED); }

  // Whether this context's home CPU is the current CPU.
  bool check_for_current_cpu() const { return home_cpu() == current_cpu(); }

  // Whether code for this context may run here: on its home CPU, or while
  // its home CPU is offline.
  bool on_home_or_offline() const;

  // Publishes a state change for a context of another CPU: flags to set
  // and to clear when the home CPU next processes it, as state_change
  // would make them there: a flag a request names in both is set, and a
  // later request wins over an earlier one.
  void set_remote_state(Mword add, Mword del);

  // Applies a published remote state change, on the home CPU.
  void apply_remote_state();
  // The published change not applied yet, for the debugger's views.
  Mword remote_state_add() const { return __atomic_load_n(&_remote_state_add, __ATOMIC_RELAXED); }
  Mword remote_state_del() const { return __atomic_load_n(&_remote_state_del, __ATOMIC_RELAXED); }

  Sched_context *sched() const { return _sched; }
  Sched_context *own_sched() { return &_own_sched; }
  // Whether the context's scheduling context is queued.
  bool in_ready_list() const { return _sched->queued(); }
  // Replaces the scheduling context the context runs on; the new one is
  // queued behind the others of its priority.
  void set_sched(Sched_context *sc);

  // Makes the context ready and runs it now when it must preempt.
  void activate();
  // Sets Thread_ready, queues the context at the front of its priority
  // without switching, and returns whether it should preempt the running
  // one, whose scheduling context is crs (null: none counts).
  bool wake_without_switch(Sched_context *crs);
  // Queues the runnable context at the front of its priority if it is not
  // queued and returns the wake-up decision against crs.
  bool queue_woken(Sched_context *crs);
  // Gives up the CPU to the best runnable context of this CPU.
  void schedule();

  Context *donor() const { return _donor; }
  void set_donor(Context *d) { _donor = d; }

  // Switch-lock bookkeeping.
  Smword lock_count() const { return _lock_count; }
  void inc_lock_count() { ++_lock_count; }
  // Decrements and returns the new count.
  Smword dec_lock_count() { return --_lock_count; }
  Mword running_under_lock() const { return __atomic_load_n(&_running_under_lock, __ATOMIC_ACQUIRE); }
  // Compare-and-swap of _running_under_lock from expect to to.
  bool cas_running_under_lock(Mword expect, Mword to)
  {
    return __atomic_compare_exchange_n(&_running_under_lock, &expect, to, false,
                                       __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  }
  // Stores v after a barrier.
  void set_running_under_lock(Mword v) { __atomic_store_n(&_running_under_lock, v, __ATOMIC_SEQ_CST); }
  // Ends a mark of running under a lock (drq.cpp): the requests that the
  // home CPU found the context marked for are posted there again.
  void unmark_running_under_lock();
  // The same for a mark that a CPU reserved or set and is dropping again.
  void repost_deferred_requests();

  // The switch proper, with the checks for lock holders (context switch).
  Switch_result switch_to_locked(Context *t, Switch_mode mode);
  // The switch of a helping lock waiter to the lock owner t.
  Switch_result switch_to_helping(Context *t, Switch_lock const *lock);
  // switch_exec to t, which the caller marked Running_locked.
  Switch_result switch_exec_or_unmark(Context *t, Switch_mode mode);
  // The stack switch itself.
  Switch_result switch_exec(Context *t, Switch_mode mode);
  // The switch of the IPC path's direct hand-over to t on t's own time,
  // for what its caller has made sure of: t is runnable on this CPU,
  // neither context runs under a lock, and neither is a guest. Results as
  // switch_exec's once this context runs again. With exit_frame, the trap
  // state of t's kernel entry, t does not resume where it stopped: its
  // caller knows that t would only leave the kernel from there, and t
  // returns to user mode with that trap state at once.
  Switch_result switch_direct(Context *t, Address exit_frame);
  // The same, inline for the IPC fast path (kern/arm/context_switch_direct.h),
  // with the state words of both contexts as the caller read them (their
  // lazy-FPU flags must not have changed since) and this context's CPU.
  Switch_result switch_direct_inline(Context *t, Address exit_frame, Mword from_state, Mword to_state,
                                     Cpu_number cpu);
  // The engine's hand-over to t on t's own time for the same case as
  // switch_direct's, which it takes: t runnable here, this context not,
  // no lock holder and no guest on either side.
  Switch_result switch_plain(Context *t);
  // First code on the new context's stack after a switch from from.
  void switch_in(Context *from);
  // Exchanges the HYP register bank of from for that of to.
  static void switch_hyp_regs(Context *from, Context *to);
  // The part of it when either is an extended vCPU: the guest's system
  // registers and virtual GIC (vcpu_switch.cpp).
  static void switch_ext_vcpu_regs(Context *from, Context *to);
  // Whether the context has its own lower-mode registers: HCR.TGE clear,
  // or an extended vCPU.
  bool is_guest() const
  { return !(_hyp_regs.hcr & Hyp_regs::Hcr_tge) || (state() & Thread_ext_vcpu_enabled); }
  // Loads the guest part of the bank into the CPU (the running context's
  // switch to guest mode).
  void load_guest_regs();

  // The address space the context runs in: its vCPU user space while that
  // is active, else its task's space. Inline: every switch asks twice.
  Mem_space *vm_space() const
  {
    enum : Mword { Vcpu_space_flags = 3 };
    if (_vcpu_user_space & Vcpu_space_active)
      return reinterpret_cast<Mem_space *>(_vcpu_user_space & ~Mword(Vcpu_space_flags));
    return reinterpret_cast<Mem_space *>(_space & ~Mword(Space_flag));
  }

  // Deferred requests.
  // Hands drq to this (target) context; returns true when the current CPU must schedule.
  bool enqueue_drq(Drq *drq);
  // Runs one request on its target's CPU and answers it.
  static bool execute_drq(Queue *q, Drq *drq, bool local);
  // Runs what is pending for this context on its home CPU; true: schedule.
  // Inline: every switch asks, and mostly nothing is pending.
  bool handle_pending_requests()
  {
    if (!has_pending_requests())
      return false;
    return run_pending_requests();
  }
  // Whether a move, a reschedule or a request waits for this context.
  bool has_pending_requests() const
  { return (state() & (Thread_migrate | Thread_resched)) || !_drq_q.empty(); }
  // Runs func on this (target) context's CPU and waits until it has run;
  // returns true when the target was made ready here and should preempt.
  bool send_drq(Drq::Func func, void *arg);
  // Lets the current CPU's kernel thread run func; true: schedule.
  bool kernel_context_drq(Drq::Func func, void *arg);
  // Queues this context on its home CPU's pending-request queue.
  void pending_queue_enqueue();

  Drq *own_drq() { return &_drq; }
  Queue *drq_queue() { return &_drq_q; }
  Queue_item *pending_rq_item() { return &_pending_rq; }
  static Context *of_pending_rq(Queue_item *i)
  { return of(i); }

  Timeout *timeout() const { return _timeout; }
  void set_timeout(Timeout *t) { _timeout = t; }
  Migration *migration() const { return __atomic_load_n(&_migration, __ATOMIC_ACQUIRE); }
  // Makes m the pending migration; returns the one it replaces, or null.
  Migration *exchange_migration(Migration *m)
  { return __atomic_exchange_n(&_migration, m, __ATOMIC_ACQ_REL); }
  // Leaves the home CPU's queues for target (the context does not run):
  // out of the ready queue, the pending-request queue and the timeout
  // queue, back on its own scheduling context with the parameters params
  // and a full quantum; the remote state changes published so far are
  // applied and target becomes the home under the same lock, so that later
  // ones go to target.
  void leave_home(Cpu_number target, Mword const *params);
  // The end of a dying context on its CPU: the remote state changes
  // published so far are applied, it leaves this CPU's pending-request
  // queue and has no home CPU from now on, so that later changes are
  // applied at once and queue it nowhere.
  void leave_cpu_for_good();
  // New priority and quantum from a checked parameter record for the
  // context's own scheduling context, on its home CPU: a queued one moves
  // to its new priority's list, a running timeslice is programmed anew.
  // Returns whether a better context than the running one is ready now.
  bool set_sched_params(Mword const *params);

  Address kernel_sp() const { return _kernel_sp; }
  void set_kernel_sp(Address sp) { _kernel_sp = sp; }
  Unsigned64 consumed_time() const { return _consumed_time; }
  void charge_time(Unsigned64 us) { _consumed_time += us; }
  Hyp_regs &hyp_regs() { return _hyp_regs; }
  Hyp_regs const &hyp_regs() const { return _hyp_regs; }

  // The FPU registers of the context while they are not in the unit, null
  // before its first FPU use; they are live in the unit while the context
  // has Thread_fpu_owner.
  Fpu_state *fpu_state() const { return _fpu_state; }
  void set_fpu_state(Fpu_state *s) { _fpu_state = s; }
  // Saves the registers of the FPU the context owns into its state and
  // traps FPU access again: before the context leaves its CPU, ends, or
  // has its state replaced. Nothing when it owns no FPU.
  void give_up_fpu();
  // The context switch's part of the lazy FPU switch, from this context to
  // t: only the owner of the unit runs with it open.
  void switch_fpu_access(Context *t);

  // vCPU (vcpu_irq.cpp). The context's vCPU state page, null before the
  // vCPU is set up, and where its task sees it.
  Vcpu_state *vcpu_state() const { return _vcpu_state; }
  Address vcpu_state_user() const { return _vcpu_state_user; }
  // Whether the context runs its guest now: an extended vCPU in its user mode.
  bool runs_guest() const
  {
    return (state() & (Thread_ext_vcpu_enabled | Thread_vcpu_user))
           == (Thread_ext_vcpu_enabled | Thread_vcpu_user);
  }
  // Presents record r with word w to the guest, on the context's CPU with
  // interrupts off: into a list register, or pending (ringing the doorbell
  // when the guest does not run).
  void vcpu_inject_irq(Unsigned32 w, Virq *r);
  // Takes r back from the guest (the answers of Vcpu_irqs::retract).
  Vcpu_irqs::Retracted vcpu_retract_irq(Virq *r, bool force);
  // Moves pending records into the live interface's free list registers.
  void vgic_fill_lrs();
  // Masks or unmasks this CPU's virtual-timer pin as the timer word asks.
  void vtimer_sync_mask();
  // The virtual timer's word and record.
  Vtimer_virq *vtimer() { return &_vtimer; }
  Vcpu_irqs *vcpu_irqs() { return &_vcpu_irqs; }
  // Leaves extended-vCPU mode for good (a kill): the CPU's lower modes and
  // virtual GIC go back to a plain thread's.
  void vcpu_ext_leave();

  // The kernel thread of each CPU.
  static Cpu_local<Context *> kernel_context;
  // The request record of each CPU's kernel thread.
  static Cpu_local<Kernel_request> kernel_request;

private:
  // The pending requests' work once some are there.
  bool run_pending_requests();

  // The record handed to read-copy-update while waiting for a grace period.
  struct Rcu_link
  {
    Rcu_link *next;
    bool (*callback)(Rcu_link *);
  };

  Mword _state = 0;
  Cpu_number _cpu = 0;
  Rcu_link _rcu_item = { nullptr, nullptr };
  Spin_lock_byte _remote_state_lock;
  Mword _remote_state_add = 0;
  Mword _remote_state_del = 0;
  Cpu_number _home_cpu = Cpu_invalid;
  Address _kernel_sp;

protected:
  void *_utcb_handler = nullptr;
  Address _utcb_user = 0;
  void *_utcb_kernel = nullptr;
  Mword _space = 0;            // Mem_space pointer | Space_flag
  Mword _vcpu_user_space = 0;  // Mem_space pointer | Vcpu_space_active

private:
  Context *_donor;
  Smword _lock_count = 0;
  Sched_context _own_sched;
  Sched_context *_sched;
  Fpu_state *_fpu_state = nullptr;
  Unsigned64 _consumed_time = 0;
  Drq _drq;
  Queue _drq_q;

protected:
  Mword _redirected_user_pc = User_pc_not_redirected;
  Mword _redirected_user_psr = 0;

private:
  Migration *_migration = nullptr;
  Timeout *_timeout = nullptr;
  Mword _running_under_lock = Not_under_lock;
  Queue_item _pending_rq;

protected:
  Mword _tls_rw = 0;
  Mword _tls_ro = 0;
  Vcpu_state *_vcpu_state = nullptr;
  Irq_base *_vcpu_doorbell = nullptr;
  Address _vcpu_state_user = 0;
  Vcpu_irqs _vcpu_irqs;
  Vtimer_virq _vtimer;

private:
  Hyp_regs _hyp_regs;

  friend class Context_layout;
};

#ifdef Q7_HOST_TEST
// Host tests have no kernel stacks; they name the running context here.
extern Context *host_current_context;
inline Context *current() { return host_current_context; }
#else
// The running context: the kernel stack pointer rounded down to the block.
// Inline, as the IPC path asks for it at every step.
inline Context *current()
{
  Address sp;
  asm volatile("mov %0, sp" : "=r"(sp));
  return Context::of(reinterpret_cast<void *>(sp));
}
#endif

// The pending-request queue of each CPU and its handler.
class Pending_queue final
{
public:
  // Processes the current CPU's pending-request queue; stores into *mq the
  // running context when it had to be handled. True: the CPU must schedule.
  static bool handle_requests(Context **mq);

  static Cpu_local<Queue> pending_queue;
};
