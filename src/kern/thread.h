#pragma once
// A thread: a context with its task, its pager and exception handler and
// the user registers at the top of its 4-KB block. A new thread is dead
// until ex_regs gives it a start; it then enters user mode in start_user.

#include "kern/context.h"
#include "kern/kobject.h"
#include "kern/migration.h"
#include "kern/prio_list.h"
#include "kern/sender.h"
#include "kern/task.h"
#include "kern/arm/entry_frame.h"
#include "kern/arm/trap_state.h"
#include "kern/arm/vcpu_state.h"
#include "types/types.h"

class Ipc_gate;
class Ipc_timeout;
class Irq_base;
class Irq_sender;
class Kobject_iface;
struct Page_fault_msg;
class Ram_quota;
class Reap_list;

class Thread : public Context, public Sender, public Kobject
{
public:
  enum : Mword
  {
    Magic = 0xf001c001,
    No_cap = ~Mword(0),          // pager or exception handler not set
    Utcb_size = 512,
    Trap_state_offset = Size - sizeof(Trap_state),
  };

  // ex_regs operation bits and what it reports in the flags.
  enum Ex_regs_ops : Mword
  {
    Exr_cancel = 0x10000,
    Exr_trigger_exception = 0x20000,
    Exr_mode_mask = 0x3000000,
    Exr_mode_user = 0x1000000,      // plain user mode (HCR.TGE set)
    Exr_mode_guest = 0x2000000,     // guest-kernel mode (HCR.TGE clear)
    Exr_valid_mask = 0x3ffffff,
  };

  // A user thread in its own block, charged to quota; dead until ex_regs.
  explicit Thread(Ram_quota *quota);
  // A thread goes with its block, its charge and its task's reference.
  ~Thread() override;
  static void operator delete(void *block);

  // The kernel object (thread_object.cpp): the thread protocol or IPC.
  Kobject_dynamic_type dynamic_type() override;
  void invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb) override;
  // The block goes with the last reference: the capabilities' one or the
  // one a kill holds until the thread is reaped.
  bool put() override { return dec_ref(); }
  // The last capability went: a living thread is killed; one that never ran
  // has nothing to end.
  void destroy(Reap_list *reap) override;
  // The thread protocol on request tag with the words in utcb, invoked
  // through a capability with rights by a thread of caller; reply words go
  // to out. Returns the reply tag.
  Mword invoke_protocol(Task *caller, Unsigned8 rights, Mword tag, Mword *utcb, Mword *out);

  static Kobject_type_desc const type_desc;

  // References of holders other than the thread's owners (a gate bound to
  // it): dec_ref is true when the last one went.
  void inc_ref() { __atomic_fetch_add(&_ref_count, 1, __ATOMIC_SEQ_CST); }
  bool dec_ref() { return __atomic_sub_fetch(&_ref_count, 1, __ATOMIC_SEQ_CST) == 0; }
  Mword ref_count() const { return __atomic_load_n(&_ref_count, __ATOMIC_RELAXED); }

  void finish_migration() override;
  bool initiate_migration() override;

  // Carries out m for the thread, with the CPU lock held: on the thread's
  // own CPU new scheduling parameters, after which the CPU schedules when a
  // better thread is ready; for another CPU the thread's CPU moves it.
  // Returns once the thread's CPU has taken m over; m->cpu is online.
  void migrate(Migration *m);
  // Takes the pending migration on the thread's own CPU; a running thread
  // is moved by the CPU's kernel thread. Returns whether to schedule.
  bool handle_migration();

  // Binds the thread to task with its UTCB at utcb_user, which must lie in
  // one of the task's kernel-user memory areas; false when it does not or
  // the thread is bound already.
  bool bind(Task *task, Address utcb_user);
  // Binds a kernel thread to task without a UTCB.
  void bind_kernel(Task *task);
  // Sets pager and exception handler (capability indices); No_cap keeps one.
  int control(Mword pager, Mword exc_handler);
  // Reads and sets instruction and stack pointer; ~0 keeps a register, null
  // out-pointers are not written. False for refused mode bits in ops and
  // for a killed thread.
  bool ex_regs(Address ip, Address sp, Address *o_ip, Address *o_sp, Mword *o_flags, Mword ops);

  // The user registers at the top of the block.
  Trap_state *trap_state()
  { return reinterpret_cast<Trap_state *>(reinterpret_cast<char *>(this) + Trap_state_offset); }

  Task *task() const { return static_cast<Task *>(vm_space()); }
  // The task the thread is bound to, also while its vCPU runs in another.
  Task *own_task() const
  { return static_cast<Task *>(reinterpret_cast<Mem_space *>(_space & ~Mword(Space_flag))); }
  Address utcb_user() const { return _utcb_user; }
  void *utcb_kernel() const { return _utcb_kernel; }
  Mword pager() const { return _pager; }
  Mword exc_handler() const { return _exc_handler; }
  bool valid() const { return _magic == Magic; }
  // Whether a kill sent the thread to its end: it never runs in user mode
  // again.
  bool killed();
  // The first of the IRQ senders bound to the thread (the link of their
  // list, which the IRQ senders keep).
  Irq_sender **bound_irqs() { return &_bound_irqs; }

  // The deletion IRQ (thread_delete_irq.cpp): an IRQ object in the
  // thread's deletion slot, raised when a gate bound to the thread goes.
  // Binds irq there: false when the slot holds one.
  bool register_delete_irq(Irq_base *irq);
  // Raises it, as a software trigger would, when there is one; the CPU
  // lock is held.
  void raise_delete_irq();
  // Empties the slot.
  void detach_delete_irq();

  // The first code of a new thread, reached by the context switch.
  [[noreturn]] static void start_user();

  // The running thread.
  static Thread *current_thread() { return static_cast<Thread *>(current()); }
  // The debugger's record of a user page fault of t at pfa (hsr, pc),
  // while page-fault logging is on (kmon_pf_log_hook).
  static void log_page_fault(Thread *t, Address pfa, Mword hsr, Address pc);
  // The user registers from r0 on, as system calls read and write them.
  Entry_frame *entry_frame() { return Entry_frame::of(trap_state()); }
  Mword *utcb_words() const { return static_cast<Mword *>(_utcb_kernel); }
  // Set while the kernel touches user memory on the thread's behalf.
  Unsigned8 *user_access_probe() { return &_user_access_probe; }
  // Clears Thread_cancel; returns the state before.
  Mword clear_cancel()
  {
    Mword const old = state();
    if (old & Thread_cancel)
      state_del(Thread_cancel);
    return old;
  }

  // Traps (thread_trap.cpp). A user abort at pfa of the trap state ts,
  // with the CPU lock held, which it holds again when it returns: 1 when
  // resolved (the instruction runs again), else 0.
  int handle_page_fault(Address pfa, Trap_state *ts);
  // Its vCPU's upcall, when the vCPU takes page faults.
  int vcpu_page_fault(Address pfa, Trap_state *ts);
  // Traps that are neither served system calls nor resolved page faults.
  void handle_slow_trap(Trap_state *ts);
  void handle_debug_event(Trap_state *ts);
  // The exception path: the exception goes to the handler, or the thread ends.
  void raise_exception(Trap_state *ts);
  // Delivers the exception of ts to t's exception handler: 1 when it was
  // answered, 0 when it could not be delivered.
  static int send_exception(Thread *t, Trap_state *ts);
  // Kills the thread (thread_kill.cpp): it is woken with its operation
  // cancelled and, instead of returning to user mode, ends on its own CPU
  // and is reaped; a second kill changes nothing. The current thread may
  // kill itself: it ends when it leaves the kernel.
  void kill();
  // The end of a killed thread, run by it on its way out of the kernel.
  [[noreturn]] void finish_kill();
  // The first steps of that end (thread_kill_release.cpp): the killed
  // current thread gives back its timeout and borrowed scheduling context,
  // unbinds the IRQ senders bound to it, lets everyone who waits for it
  // fail and empties its deletion slot. The CPU lock is held.
  void release_at_kill();
  // The request of a killed thread arg to its CPU's kernel thread, the
  // kill's last stage (thread_reap.cpp): the kill's reference goes, and
  // the block with it when it was the last.
  static unsigned reap_dead(Drq *drq, Context *target, void *arg);

  // The lazy FPU switch (thread_fpu.cpp), run on the current thread for an
  // FPU instruction insn that trapped: 1 when the thread goes on (it owns
  // the unit now, or the instruction was dealt with), 0 when it cannot
  // have the unit; the err word of ts then holds the syndrome for its
  // exception handler.
  int switch_fpu(Mword insn, Trap_state *ts);
  // The switch for an FPU access trapped by class 0x07.
  int handle_fpu_trap(Trap_state *ts);
  // An undefined instruction: the switch when it is an FPU instruction;
  // 1 when the thread goes on, 0 when it is for the exception path.
  int handle_undefined_fpu(Trap_state *ts);

  // vCPU (vcpu_*.cpp). Makes the thread a vCPU with its state page v,
  // which its task sees at addr; an extended vCPU with ext.
  void vcpu_control(Vcpu_state *v, Address addr, bool ext);
  // Vcpu_resume of the calling vCPU by itself through caller's space with
  // the request tag: leaves the kernel into the vCPU; returns only with an
  // error tag.
  Mword vcpu_resume(Task *caller, Mword tag);
  // The vCPU leaves its user mode for its kernel side: the flags saved,
  // the guest's registers into the state page, the host's back; true when
  // the CPU switched back to the thread's own space.
  bool vcpu_enter_kernel_mode(Vcpu_state *v);
  // Points the return to user mode at the upcall handler; its argument,
  // the state page's user address, is the result.
  Address vcpu_prepare_entry(Vcpu_state *v);
  // The upcall for the trap of ts: the trap state goes into the page and
  // the thread returns to user mode in its upcall handler.
  void vcpu_upcall_from_trap(Trap_state *ts);
  // A sender s finds the thread in no IPC: its vCPU takes the message as
  // an upcall, forced into a receive from s into the state page's message
  // area; false when it cannot now (the sender queues).
  bool vcpu_ipc_upcall(Sender *s);
  // Whether the thread's vCPU takes this kind of event (a state flag) as an upcall.
  bool vcpu_takes(Mword flag) const
  { return (state() & Thread_vcpu_enabled) && (_vcpu_state->state & flag); }
  // Enters or leaves the vCPU's user mode and its user task's space.
  void set_vcpu_user(bool user_mode);
  // The task the vCPU's user mode runs in, null when none.
  Task *vcpu_user_task() const
  { return static_cast<Task *>(reinterpret_cast<Mem_space *>(_vcpu_user_space & ~Mword(Vcpu_space_active))); }
  // Lets go of the vCPU user task as the vCPU ends.
  void vcpu_leave() { set_vcpu_user_task(nullptr); vcpu_ext_leave(); }

  // Makes the thread leave the kernel through the HYP-mode stub instead of
  // returning to user mode; its user pc and psr wait in the redirect fields.
  void redirect_user_return(void (*stub)());
  // Whether the thread leaves the kernel through a stub (a kill, an
  // exception trigger or an upcall on its way).
  bool exit_redirected() const { return _redirected_user_pc != User_pc_not_redirected; }
  // The user pc and psr back from the redirect fields into ts.
  void take_redirected_user_return(Trap_state *ts)
  {
    ts->pc = _redirected_user_pc;
    ts->psr = _redirected_user_psr;
    _redirected_user_pc = User_pc_not_redirected;
  }
  // In the exception-trigger stub: the user pc and psr back into ts, and the
  // exception raised.
  void raise_triggered_exception(Trap_state *ts);

  // Marks the system call of an alien thread whose handler sees it once it
  // ran (on), and its end (off).
  void set_syscall_reported_after(bool on) { _syscall_reported_after = on; }

  // IPC (thread_ipc*.cpp). An optional send of tag with label to partner,
  // then, with have_receive, a receive from rcv_partner (null: from anyone;
  // the thread's own Sender part: from nobody, a sleep). timeouts is the
  // pair of the system call, frame gets the result tag in word 0 and the
  // received label in word 4, rights are those of the capability used.
  // The current thread only, with the CPU lock held.
  // Inline: a send then a receive from the same partner or from anyone,
  // mostly a call or a reply-and-wait, takes the direct road when it can.
  void ipc_send_receive(Mword tag, Mword label, Thread *partner, bool have_receive,
                        Sender *rcv_partner, Mword timeouts, Mword *frame, Unsigned8 rights)
  {
    if (partner && have_receive && (!rcv_partner || rcv_partner == static_cast<Sender *>(partner))
        && ipc_direct(tag, label, partner, rcv_partner, timeouts, frame, rights))
      return;
    ipc_engine(tag, label, partner, have_receive, rcv_partner, timeouts, frame, rights);
  }

  // IPC with target through a thread capability (or the reply capability)
  // with rights: selector flags 1 send, 2 receive, 4 open wait. Without
  // send or receive the invocation names nothing (IPC error 4).
  void invoke_ipc(Thread *target, Unsigned8 flags, Unsigned8 rights, Mword *frame);

  // The fast path of system call 0 (thread_ipc_fast.cpp): a call
  // through a gate, or a reply and open wait, that the direct road takes
  // to a partner waiting there for nothing but its way back to user mode,
  // carried out from the entry frame to that partner's user mode without
  // the general dispatch; every other invocation goes to the general entry
  // before anything has changed.
  void ipc_fast();
  // The fast path's call of an exception's handler h, reached with rights,
  // from the exception's frame, its trap state in _utcb_handler, and of a
  // page fault's pager with its message m (thread_ipc_fast.cpp): true
  // when it was carried out, false with nothing changed when the general
  // invocation must.
  bool exception_ipc_fast(Kobject_iface *h, Unsigned8 rights, Mword *frame);
  bool page_fault_ipc_fast(Kobject_iface *pager, Unsigned8 rights, Page_fault_msg *m);

  // Takes the reply capability: the caller to reply to and its rights;
  // null when there is none (it is consumed by the first use).
  // Inline: every reply takes it.
  Thread *take_reply_cap(Unsigned8 *rights)
  {
    Mword const rc = __atomic_exchange_n(&_reply_cap, 0, __ATOMIC_SEQ_CST);
    if (rc < 4)
      return nullptr;
    *rights = Unsigned8(rc & Reply_cap_rights);
    return reinterpret_cast<Thread *>(rc & ~Mword(Reply_cap_rights));
  }

  // Results of the local send handshake.
  enum Handshake
  {
    Hs_exact = 0,      // the receiver waits for exactly this sender
    Hs_open = 1,       // the receiver accepts in an open wait
    Hs_queued = 2,     // the sender waits in the receiver's sender list
    Hs_done = 4,       // remote: the receiver's CPU has copied the message
    Hs_failed = 5,     // the sender's IPC error word is written
  };
  static Handshake send_handshake(Thread *r, Thread *s, bool zero);
  // The handshake with a receiver r of another CPU, run there while this
  // sender waits; a message without items is copied there (Hs_done, *ok
  // false when the copy failed). With Hs_exact, Hs_open and Hs_done the
  // receiver is held in Thread_transfer for this sender to wake. Enters
  // with Thread_send_wait set, so that a receiver that takes the queued
  // message at once finds the sender waiting.
  Handshake remote_send_handshake(Mword tag, Thread *r, bool zero, bool *ok);

  void deliver_message(Thread *receiver, bool open_wait) override;
  void receiver_gone() override;
  // Makes everyone who waits for this ending thread fail: its queued
  // senders and the caller it has not answered.
  void abort_ipc_partners();
  // The request that cancels the call a caller of another CPU waits in
  // for a server that ends, on the caller's CPU.
  static unsigned cancel_call_of_caller(Drq *drq, Context *target, void *arg);
  // Whether the thread waits in a call for server's reply.
  bool waits_for_reply(Thread const *server) const;
  // Takes queued sender s out of r's list with IPC error err: true when it
  // was still queued (the send failed), false when r had taken it.
  static bool abort_send(Thread *s, Mword err, Thread *r);

  // Message transfer (thread_copy_message.cpp): true on success, else
  // both IPC error words are written.
  static bool copy_message(Thread *s, Mword tag, Thread *r, Unsigned8 rights, bool open_wait);
  // Gives from's FPU state to to (thread_transfer_fpu.cpp).
  static void transfer_fpu(Thread *from, Thread *to);

  // The page-fault message of a thread whose handler does not see its
  // system calls (no alien) to the pager, found in task, the task of the
  // fault's space, with the CPU lock held: 1 when the access should be
  // retried, 0 when the fault becomes an exception.
  int handle_page_fault_pager(Address pfa, Mword hsr, Task *task);
  // The exception message of ts to handler h reached with rights.
  int send_exception_ipc(Kobject_iface *h, Trap_state *ts, Unsigned8 rights);

  Prio_list *sender_list() { return &_sender_list; }
  Sender *ipc_partner() const { return _partner; }
  // The sender a receive waits for (null: anyone); waits outside the IPC
  // engine name one no sender is.
  void set_rcv_partner(Sender *s) { _partner = s; }
  Mword reply_cap() const { return __atomic_load_n(&_reply_cap, __ATOMIC_RELAXED); }
  // The caller the reply capability names, which stays; null for none.
  Thread *reply_partner() const
  {
    Mword const rc = reply_cap();
    return rc < 4 ? nullptr : reinterpret_cast<Thread *>(rc & ~Mword(Reply_cap_rights));
  }
  // Whether the thread waits on the IPC direct road with nothing left to do
  // in the kernel once its message is in.
  bool waits_on_road() const { return Mword(_rcv_regs) & Road_exit_mark; }
  void set_ipc_error(Mword e) { utcb_words()[Ipc_error_word] = e; }
  Mword ipc_error() const { return utcb_words()[Ipc_error_word]; }
  Unsigned8 snd_rights() const { return _snd_rights; }
  // The receive result place of the running operation, null without one.
  Mword *rcv_regs() const { return without_road_marks(_rcv_regs); }
  static Thread *of_sender(Sender *s) { return static_cast<Thread *>(s); }

protected:
  // The kernel threads' construction: no user frame, no start routine, not dead.
  enum Kernel_parts_tag { Kernel_parts };
  Thread(Ram_quota *quota, Kernel_parts_tag);

private:
  // The move's two halves: off the old CPU (which the thread's CPU runs),
  // onto the pending-request queue of the new one.
  void migrate_away(Migration *m);
  bool migrate_to(Cpu_number target);

  enum : unsigned { Ipc_error_word = 0x1ec / sizeof(Mword) };
  enum : Mword { Reply_cap_rights = 3 };

  void init_parts(Ram_quota *quota);
  Mword op_control(Task *caller, Unsigned8 rights, Mword tag, Mword *utcb, Mword *out);
  Mword op_ex_regs(Mword tag, Mword *utcb, Mword *out);
  Mword op_switch(Mword *out);
  Mword op_consumed_time(Mword *out);
  // The requests of Ex_regs and of the consumed time for a thread of
  // another CPU, run there; their target comes from arg.
  static unsigned handle_remote_ex_regs(Drq *drq, Context *target, void *arg);
  static unsigned read_consumed_time(Drq *drq, Context *target, void *arg);
  Mword op_modify_senders(Mword tag, Mword const *utcb);
  Mword op_set_tpidruro(Mword tag, Mword const *utcb);
  Mword op_register_del_irq(Task *caller, Mword tag, Mword *utcb);
  Mword op_bind_vcpu_doorbell(Task *caller, Mword tag, Mword *utcb);
  void detach_vcpu_doorbell();
  // The remote handshake's request, run on the receiver's CPU.
  static unsigned handle_remote_ipc(Drq *, Context *, void *arg);
  Mword op_vcpu_resume(Task *caller, Mword tag);
  Mword op_vcpu_control(Mword tag, Mword const *utcb);
  Mword take_vcpu_user_task(Task *caller, Mword word);
  void set_vcpu_user_task(Task *t);
  void load_guest_kernel(Vcpu_state *v);
  void vcpu_guest_to_page(Vcpu_state *v, bool live);
  void vcpu_take_pending_message(Vcpu_state *v);
  Mword vcpu_map_items(Task *caller, Mword tag);
  // *held is the partner when the send leaves it held in Thread_transfer
  // for the receive phase to wake.
  bool send_phase(Mword tag, Thread *partner, bool closed, Mword timeouts, Mword *frame,
                  Ipc_timeout *to, Thread **held);
  bool wait_as_sender(Thread *partner, Mword timeouts, Mword *frame, Ipc_timeout *to);
  void receive_phase(Thread *send_partner, Mword tag, bool closed, Mword timeouts,
                     Ipc_timeout *to);
  Sender *first_sender();
  // The general engine behind ipc_send_receive.
  void ipc_engine(Mword tag, Mword label, Thread *partner, bool have_receive,
                  Sender *rcv_partner, Mword timeouts, Mword *frame, Unsigned8 rights);
  // Whether a send of tag to p followed by a receive from p (closed) or
  // from anyone, with the timeout pair timeouts, takes the direct road
  // (thread_ipc_direct.cpp): no schedule bit, no receive timeout, p
  // waiting here for it, and the engine's direct hand-over due.
  bool direct_ipc_applies(Thread const *p, Mword tag, Mword timeouts, bool closed) const;
  bool ipc_direct(Mword tag, Mword label, Thread *p, bool closed, Mword timeouts, Mword *frame,
                  Unsigned8 rights);
  // The road for a message that needs the message transfer (items, FPU
  // state, an exception's state or its reply), which may open interrupts
  // for a map; road_exit: this thread's wait is one with nothing left to do
  // in the kernel once its message is in.
  void ipc_direct_transfer(Mword tag, Mword label, Thread *p, bool closed, Mword timeouts,
                           Mword *frame, Unsigned8 rights, bool road_exit);
  // Whether the road still hands over to p, held in Thread_transfer, once
  // the transfer is done.
  bool transfer_hand_over_applies(Thread const *p, bool closed) const;
  // The road's switch to p once p has the message, and this thread's rest
  // of the road when it runs again.
  template <bool Inline_switch>
  void road_hand_over(Thread *p, Mword tag, bool closed, Mword timeouts, Mword *frame);
  // The same for the fast path (thread_ipc_fast.cpp), whose partner p
  // waits on the road.
  // marks: the road's marks of which p needs one.
  bool fast_ipc_applies(Thread *p, Mword p_state, Mword *p_rcv, Mword tag, Mword timeouts, bool closed,
                        Cpu_number cpu, Mword marks) const;
  // What the fast path's hand-over to p refused, a message for the
  // transfer (items, FPU state) or one to a partner whose rest is in the
  // kernel: the road through the message transfer when the rest of its
  // conditions hold, or else the general entry; g as for ipc_fast_to,
  // rights those of the capability the message goes through. Few
  // arguments: the fast path passes them all in registers.
  template <bool Closed>
  [[gnu::noinline]] void fast_refused(Thread *p, Ipc_gate const *g, Unsigned8 rights);
  // fast_refused's road for a message of words and void items only.
  template <bool Closed>
  [[gnu::noinline]] void fast_road_send(Thread *p, Mword label, Unsigned8 rights);
  // Either fast call of a fault's above, from the fault's frame with the
  // message's tag and timeouts; Page_fault: a page fault's, whose words
  // the road's own send takes.
  template <bool Page_fault>
  bool fault_ipc_fast(Kobject_iface *o, Unsigned8 rights, Mword *frame, Mword tag, Mword timeouts);
  // The fast path's hand-over to p once p is known: a call (Closed) through
  // gate g or a reply and open wait.
  template <bool Closed>
  void ipc_fast_to(Thread *p, Ipc_gate const *g, Mword label, Unsigned8 rights, Mword own_state);
  // The fast path's call of object o, held with rights, and its reply with
  // the reply capability rc.
  // own_state is the thread's state word as the fast path read it.
  void ipc_fast_call(Kobject_iface *o, Unsigned8 rights, Mword own_state);
  void ipc_fast_reply(Mword rc, Mword own_state);
  // The rest of the fast path once this thread runs again after switch
  // result r, woken otherwise than by the awaited message; closed tells a
  // call from a reply and open wait.
  [[gnu::noinline]] void fast_ipc_resumed(Switch_result r, bool closed);
  // The road's send to p and this thread's wait that follows it.
  // Checked: whether the send must look for this thread's reply
  // capability to p and for p's timeout, which the fast path knows gone.
  // rr: p's receive registers; mark: the road's mark of this thread's wait.
  template <bool Closed, bool Checked>
  void road_send(Thread *p, Mword *rr, Mword tag, Mword label, Mword *frame, Unsigned8 rights,
                 Mword mark);
  // This thread's wait is no longer one of the road's straight way back.
  void leave_road() { _rcv_regs = rcv_regs(); }
  static Mword *without_road_marks(Mword *rcv)
  {
    return reinterpret_cast<Mword *>(Mword(rcv) & ~Mword(Road_marks));
  }
  // The rest of the road once this thread runs again after switch result
  // r: nothing when the awaited message came, else the engine's receive.
  void road_resumed(Switch_result r, Thread *p, Mword tag, bool closed, Mword timeouts,
                    Mword *frame);
  // road_resumed after a call: inline where mostly the answer came, and
  // true when it did.
  bool call_resumed(Switch_result r, Thread *p, Mword tag, Mword timeouts, Mword *frame);
  void finish_ipc(Thread *send_partner, bool call, Mword *frame, Ipc_timeout *to);
  void wake_partner(Thread *p, Mword tag, bool closed);
  bool plain_switch_to(Thread const *p) const;
  static void wake(Thread *t, Mword del, Mword add);
  // Replying to a caller by any route consumes the reply capability.
  // Always inline: on the paths back from a hand-over its call would cost
  // as much as its test.
  [[gnu::always_inline]] void consume_reply_cap_of(Thread *partner)
  {
    Mword rc = reply_cap();
    if ((rc & ~Mword(Reply_cap_rights)) == reinterpret_cast<Mword>(partner))
      __atomic_compare_exchange_n(&_reply_cap, &rc, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
  }
  void wait_transfer();
  static bool copy_message_items(Thread *s, Mword tag, Thread *r, Unsigned8 rights);
  template <bool One>
  static bool copy_items(Thread *s, Mword tag, Thread *r, Unsigned8 rights);
  static bool transfer_local_id(Mword fpage, Mword *item, Thread *s, Thread *r);
  static Task *buffer_task(Thread *r, Mword selector);
  static bool map_into(Thread *s, Thread *r, Mword fp, Task *target, Mword window, Mword ctl,
                       Reap_list *reap, Mword *res);
  static bool map_held(Thread *s, Mword fp, Task *target, Mword window, Mword ctl, Reap_list *reap,
                       Mword *res);
  static void copy_exception_state(Thread *s, Thread *r, Unsigned8 rights);
  static void copy_fpu_exception(Thread *s, Mword *mr);
  static bool copy_exception_reply(Thread *s, Mword tag, Thread *r, Unsigned8 rights);

  void lock_space();
  void unlock_space();
  bool set_exec_mode(Mword ops);
  bool take_fpu();
  int emulate_fpu_id_read(Mword insn, Trap_state *ts);

  Mword _ref_count = 0;
  Mword _pager = No_cap;
  Mword _exc_handler = No_cap;
  Ram_quota *_quota = nullptr;
  Mword _magic = 0;
  Unsigned8 _user_access_probe = 0;
  Irq_sender *_bound_irqs = nullptr;
  Irq_base *_delete_irq = nullptr;

  Sender *_partner = nullptr;
  // The receive registers, their two low bits the road's marks, set while
  // the thread waits on the direct road, holding no lock, in no guest mode
  // and no vCPU: the exit mark when it has nothing left to do in the
  // kernel once its message is in, and the road's hand-over to it then
  // sends it to user mode at once instead of through its own way back; the
  // kernel mark when its rest lies in the kernel (a fault's message). The
  // fast path hands a message to either. Every receive sets the word anew,
  // and so clears a mark it does not want; a thread woken on the road
  // clears its mark first thing.
  enum : Mword { Road_exit_mark = 1, Road_kernel_mark = 2, Road_marks = 3 };
  Mword *_rcv_regs = nullptr;
  // The page fault's message while the fast path's call of the pager
  // waits on the road for its answer, which gives the thread's UTCB words
  // back and sends it to user mode at once when it lets the access run
  // again; null otherwise.
  Page_fault_msg *_page_fault_msg = nullptr;
  Mword _reply_cap = 0;
  Prio_list _sender_list;
  Mword *_snd_regs = nullptr;
  Unsigned8 _snd_rights = 0;
  // Set while an alien thread's system call runs that its handler sees
  // after it: the kernel has more to do for the thread once the call is done.
  bool _syscall_reported_after = false;
  // Set by a message transfer of this thread's that let others run: a map
  // with interrupts open, or the end of objects it left without
  // capabilities; the road clears it before its transfer. A transfer that
  // did not leaves the road's conditions as it found them.
  bool _transfer_let_others_run = false;
};

// Builds a user thread in a fresh 4-KB block charged to quota; null with
// *err = 12 when the quota or the allocator refuses (nothing stays charged).
Thread *create_thread_object(Ram_quota *quota, int *err);
