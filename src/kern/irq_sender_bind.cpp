// An IRQ sender's interrupts, their delivery to its thread and the moves
// of its binding. Delivery runs on the bound thread's home CPU, which alone may change
// its state, sender list and timeout: in place when the interrupt came
// there, else as a request queued on the thread. The pin follows the
// thread to its CPU.

#include "kern/irq_sender.h"

#include "kern/assert.h"
#include "kern/cpu_lock.h"
#include "kern/kobject_reply.h"
#include "kern/panic.h"
#include "kern/ready_queue.h"
#include "kern/spin_lock.h"
#include "kern/thread.h"
#include "kern/thread_ipc_bits.h"
#include "kern/timeout.h"
#include "q7/msgtag.h"
#include "q7/vcpu.h"

namespace {

enum : unsigned { Highest_sender_prio = 255 };
enum : unsigned { Rcv_tag = 0, Rcv_label = 4 };  // words of the receive frame
enum : Mword { Error_word = 0x1ec / sizeof(Mword) };

// Guards the lists of every thread's bindings; taken inside an IRQ
// sender's _irq_lock, or alone.
Spin_lock_byte binding_lists_lock;

// Drops a binding's reference on t.
void release(Thread *t)
{
  if (t->dec_ref())
    delete t;
}

}

void Irq_sender::finish()
{
  _irq_lock.lock();
  _send_state &= ~Mword(In_progress);
  if (_send_state & Invalidated)
    {
      bool const last_step = !(_send_state & Destroyed);
      _send_state |= Destroyed;
      _irq_lock.unlock();
      if (last_step && dec_ref())
        delete this;
      return;
    }
  if (_send_state & Pending)
    {
      _send_state &= ~Mword(Pending);
      unmask_pin();
    }
  _irq_lock.unlock();
}

// With In_progress set, on t's home CPU: the thread takes the message now
// if it waits for it, else finds it in its sender list. True when it took
// it and is ready now.
[[gnu::always_inline]] inline bool Irq_sender::take(Thread *t)
{
#ifdef Q7_TEST_BUILD
  __atomic_fetch_add(&deliveries_on[current_cpu()], 1, __ATOMIC_RELAXED);
#endif
  // A virtual interrupt: its delivery ends once it is in a list register.
  if (__atomic_load_n(&_irq_thread, __ATOMIC_ACQUIRE) & Vcpu_binding)
    {
      t->vcpu_inject_irq(Unsigned32(label()), &_virq);
      return false;
    }
  bool take = false;
  if ((t->state() & Thread_ipc_mask) == Thread_rcv_wait)
    {
      Sender *const p = t->ipc_partner();
      take = p == this || (!p && !t->sender_list()->first());
    }
  // A vCPU in no IPC takes it in its upcall handler.
  if (!take && !(t->vcpu_takes(Q7_VCPU_F_IRQ) && t->vcpu_ipc_upcall(this)))
    {
      enqueue_in_sender_list(t->sender_list(), Highest_sender_prio);
      return false;
    }
  Mword *const regs = t->rcv_regs();
  regs[Rcv_tag] = 0;
  regs[Rcv_label] = label();
  t->state_change(~Mword(Ipc_bits), Thread_ready);
  if (Timeout *to = t->timeout())
    to->reset();
  finish();
  return true;
}

#ifdef Q7_TEST_BUILD
unsigned Irq_sender::deliveries_on[Cpu_max];
#endif

[[gnu::always_inline]] inline void Irq_sender::deliver_on_home(Thread *t)
{
  // The running context's CPU field is this CPU: no need to ask.
  if (__builtin_expect(t->home_cpu() == current()->cpu(), 1))
    {
      if (take(t))
        t->activate();
      return;
    }
  assert(!_drq.queued());
  _drq.func = deliver_remote;
  _drq.arg = this;
  // The thread came here meanwhile: the request ran in place.
  if (t->enqueue_drq(&_drq) && !Sched_context::rq.current().schedule_in_progress)
    current()->schedule();
}

void Irq_sender::hit_level(Irq_base *irq, void *upstream)
{
  assert(cpu_lock.test());
  Irq_sender *const s = static_cast<Irq_sender *>(irq);
  s->_irq_lock.lock();
  s->mask_and_ack_pin(upstream);
  Thread *const t = s->thread();
  if (!t || (s->_send_state & (In_progress | Invalidated | Destroyed)))
    {
      s->_irq_lock.unlock();
      return;
    }
  s->_send_state = In_progress;
  s->_irq_lock.unlock();
  s->deliver_on_home(t);
}

void Irq_sender::hit_edge(Irq_base *irq, void *upstream)
{
  assert(cpu_lock.test());
  Irq_sender *const s = static_cast<Irq_sender *>(irq);
  s->_irq_lock.lock();
  Thread *const t = s->thread();
  Mword busy = 0;
  if (!t)
    busy = Pending | Pending_unbound;
  else if (s->_send_state & (In_progress | Invalidated | Destroyed))
    busy = Pending;
  if (busy)
    {
      s->_send_state |= busy;
      s->mask_and_ack_pin(upstream);
      s->_irq_lock.unlock();
      return;
    }
  s->_send_state = In_progress;
  s->ack_pin(upstream);
  s->_irq_lock.unlock();
  s->deliver_on_home(t);
}

unsigned Irq_sender::deliver_remote(Drq *, Context *target, void *arg)
{
  Irq_sender *const s = static_cast<Irq_sender *>(arg);
  if (cpu_online(current_cpu()))
    s->route_to(current_cpu());
  Thread *const t = s->thread();
  // The request's runner queues the thread the message made ready.
  if (t && t == target)
    s->take(t);
  else if (t)
    s->deliver_on_home(t);
  else
    s->finish();
  return Drq::No_answer;
}


void Irq_sender::deliver_message(Thread *r, bool)
{
  if (in_sender_list())
    dequeue_from_sender_list();
  Mword *const regs = r->rcv_regs();
  regs[Rcv_tag] = 0;
  regs[Rcv_label] = label();
  finish();
}

void Irq_sender::receiver_gone()
{
  assert(wait_queue());
  if (in_sender_list())
    dequeue_from_sender_list();
  else
    clear_wait_queue();
  finish();
}

Mword Irq_sender::bind(Thread *t, Mword new_label, Mword *out, bool vcpu)
{
  assert(cpu_lock.test());
  _irq_lock.lock();
  if (_send_state & (Invalidated | Destroyed))
    {
      _irq_lock.unlock();
      out[Error_word] = Ipc_err_not_existent;
      return Q7_MSGTAG_ERROR;
    }
  Mword const old = _irq_thread;
  if (old == (reinterpret_cast<Mword>(t) | (vcpu ? Mword(Vcpu_binding) : 0)))
    {
      _snd_label = new_label;
      _irq_lock.unlock();
      return 0;
    }
  // An old virtual-interrupt binding keeps an interrupt its guest has
  // active; one only pending there moves on with the binding.
  Vcpu_irqs::Retracted taken = Vcpu_irqs::Was_free;
  if (old & Vcpu_binding)
    {
      _irq_lock.unlock();
      taken = take_back_virq(thread(), false);
      if (taken == Vcpu_irqs::Left_active)
        return Kobject_reply::error(Kobject_reply::Busy);
      _irq_lock.lock();
    }
  binding_lists_lock.lock();
  // A killed thread has let go of its bindings, and an interrupt for it
  // would wait in its sender list for ever.
  if (t->killed())
    {
      binding_lists_lock.unlock();
      _irq_lock.unlock();
      return Kobject_reply::error(Kobject_reply::Invalid);
    }
  _snd_label = new_label;
  t->inc_ref();
  move_binding(t, vcpu);
  binding_lists_lock.unlock();
  if (cpu_online(t->home_cpu()))
    route_to(t->home_cpu());
  _irq_lock.unlock();

  hold();
  if (old & Vcpu_binding)
    {
      release(reinterpret_cast<Thread *>(old & ~Mword(Vcpu_binding)));
      if (taken != Vcpu_irqs::Was_free)
        pass_on();
    }
  else
    switch_binding(old);
  if (dec_ref())
    delete this;
  return 0;
}

namespace {

struct Retract_request
{
  Thread *vcpu;
  Virq *virq;
  bool force;
  Vcpu_irqs::Retracted result;
};

}

unsigned Irq_sender::switch_binding_remote(Drq *, Context *, void *arg)
{
  // The target comes from arg: the local shortcut of send_drq passes none.
  Retract_request *const rq = static_cast<Retract_request *>(arg);
  Cpu_lock_guard irqs;
  rq->result = rq->vcpu->vcpu_retract_irq(rq->virq, rq->force);
  return 0;
}

Vcpu_irqs::Retracted Irq_sender::take_back_virq(Thread *t, bool force)
{
  Retract_request rq = { t, &_virq, force, Vcpu_irqs::Was_free };
  t->send_drq(switch_binding_remote, &rq);
  return rq.result;
}

int Irq_sender::detach() { return detach_from(nullptr); }

int Irq_sender::detach_from(Thread const *only)
{
  assert(cpu_lock.test());
  _irq_lock.lock();
  Mword const old = _irq_thread;
  // A binding for virtual interrupts is one to its thread all the same.
  if (old < 4 || (only && (old & ~Mword(Vcpu_binding)) != reinterpret_cast<Mword>(only)))
    {
      _irq_lock.unlock();
      return -2;
    }
  mask_pin();
  if (handler == hit_edge)
    _send_state |= Pending;
  _snd_label = No_label;
  binding_lists_lock.lock();
  move_binding(nullptr);
  binding_lists_lock.unlock();
  _irq_lock.unlock();
  return switch_binding(old);
}

void Irq_sender::detach_all_from(Thread *t)
{
  assert(cpu_lock.test());
  for (;;)
    {
      // The first one cannot go while it is bound: its destroy detaches it
      // first, under the lists' lock, so the reference is taken in time.
      binding_lists_lock.lock();
      Irq_sender *const s = *t->bound_irqs();
      if (s)
        s->hold();
      binding_lists_lock.unlock();
      if (!s)
        return;
      s->detach_from(t);
      if (s->dec_ref())
        delete s;
    }
}

void Irq_sender::move_binding(Thread *t, bool vcpu)
{
  if (_pprev_bound)
    {
      *_pprev_bound = _next_bound;
      if (_next_bound)
        _next_bound->_pprev_bound = _pprev_bound;
      _next_bound = nullptr;
      _pprev_bound = nullptr;
    }
  if (t)
    {
      Irq_sender **const head = t->bound_irqs();
      _next_bound = *head;
      if (_next_bound)
        _next_bound->_pprev_bound = &_next_bound;
      _pprev_bound = head;
      *head = this;
    }
  Mword const w = t ? reinterpret_cast<Mword>(t) | (vcpu ? Mword(Vcpu_binding) : 0) : 0;
  __atomic_store_n(&_irq_thread, w, __ATOMIC_RELEASE);
}

// Takes the interrupt back from the old binding and passes it on to the
// current one, or keeps it for the next bind.
int Irq_sender::switch_binding(Mword old)
{
  bool redeliver = false;
  if (old < 4)
    {
      // An edge that found nobody bound. The delivery it now gets counts as
      // one in progress, so that a trigger meanwhile merges into it instead
      // of queueing the object a second time.
      _irq_lock.lock();
      if ((_send_state & Pending_unbound) && !(_send_state & In_progress))
        {
          _send_state = (_send_state & ~Mword(Pending_unbound)) | In_progress;
          redeliver = true;
        }
      _irq_lock.unlock();
      if (!redeliver)
        return 0;
    }
  else if (old & Vcpu_binding)
    {
      // Unbound from a vCPU: whatever its guest had of it is forgotten.
      Thread *const t = reinterpret_cast<Thread *>(old & ~Mword(Vcpu_binding));
      Vcpu_irqs::Retracted const r = take_back_virq(t, true);
      release(t);
      switch (r)
        {
        case Vcpu_irqs::Was_free:
          return 0;
        case Vcpu_irqs::Forced_active:
          finish();
          return 2;
        case Vcpu_irqs::Forced_requeued:
          pass_on();
          return 2;
        default:
          pass_on();
          return 1;
        }
    }
  else
    {
      Thread *const t = reinterpret_cast<Thread *>(old);
      Sender::Dequeue_result const r = Sender::dequeue_from_receiver(t, this, nullptr);
      if (r == Sender::Being_received)
        panic("IRQ IPC flagged as in progress");
      release(t);
      if (r == Sender::Not_queued)
        return 0;
      redeliver = true;
    }
  pass_on();
  return 1;
}

void Irq_sender::pass_on()
{
  _irq_lock.lock();
  Thread *const cur = (_send_state & (Invalidated | Destroyed)) ? nullptr : thread();
  if (cur)
    {
      _irq_lock.unlock();
      deliver_on_home(cur);
      return;
    }
  if (handler == hit_edge)
    _send_state |= Pending_unbound;
  _irq_lock.unlock();
  finish();
}
