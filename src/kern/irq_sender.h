#pragma once
// The IRQ sender: an interrupt object that delivers each interrupt to one
// bound thread as a message with no words whose label is the binding's
// label. A thread not waiting for it finds it queued in its sender list at
// the highest sender priority. A level-triggered sender masks its pin at
// every interrupt until the user unmasks it; an edge-triggered one merges
// the interrupts that arrive during a delivery into one more.

#include "kern/drq.h"
#include "kern/irq_object.h"
#include "kern/sender.h"
#include "kern/arm/vcpu_irqs.h"

class Thread;

class Irq_sender final : public Irq_object, public Sender
{
public:
  enum Send_state : Mword
  {
    In_progress = 0x1,
    Pending = 0x2,
    Invalidated = 0x4,
    Destroyed = 0x8,
    Pending_unbound = 0x10,
  };

  enum : Mword { No_label = ~Mword(0) };

  explicit Irq_sender(Ram_quota *quota);
  ~Irq_sender() override;
  static void operator delete(void *p);

  Kobject_dynamic_type dynamic_type() override { return { &type_desc, this }; }
  void switch_mode(bool is_edge) override;
  void invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb) override;
  // The request proper: rights of the capability, the request's tag and
  // words, the output words; the reply tag.
  Mword kinvoke(Task *caller, Unsigned8 rights, Mword tag, Mword *in, Mword *out);
  void destroy(Reap_list *reap) override;
  bool put() override { return dec_ref(); }

  // The receiver takes the queued interrupt, or goes away without it.
  void deliver_message(Thread *receiver, bool open_wait) override;
  void receiver_gone() override;

  // Binds thread t (the caller holds the CPU lock): the reply tag. With
  // vcpu the interrupt goes to t's guest as a virtual interrupt with the
  // word label; -16 while an old such binding's interrupt is active there.
  Mword bind(Thread *t, Mword label, Mword *out, bool vcpu = false);
  // Unbinds: -2 when unbound, 1 when a queued interrupt was taken back,
  // else 0.
  int detach();
  // Unbinds every IRQ sender bound to t, which is being killed, as its
  // detach would: no interrupt reaches t any more, one queued at t waits
  // for the next binding, and each binding's reference on t goes.
  static void detach_all_from(Thread *t);

  static void hit_level(Irq_base *irq, void *upstream);
  static void hit_edge(Irq_base *irq, void *upstream);

  Mword send_state() const { return __atomic_load_n(&_send_state, __ATOMIC_RELAXED); }
  Thread *thread() const;
  Mword label() const { return snd_label(); }

  static Kobject_type_desc const type_desc;

#ifdef Q7_TEST_BUILD
  // The deliveries each CPU made, for the board tests.
  static unsigned deliveries_on[Cpu_max];
#endif

private:
  enum : Mword { Vcpu_binding = 2 };  // bit of _irq_thread: a virtual interrupt

  // The record of a virtual-interrupt binding in its vCPU's lists.
  class Vcpu_virq final : public Virq
  {
  public:
    explicit Vcpu_virq(Irq_sender *s) : _s(s) {}
    // In a list register: the delivery is through.
    void delivered() override { _s->finish(); }
    // The guest ended it: a level-triggered source may raise it again.
    void completed() override
    {
      if (_s->handler != hit_edge)
        _s->unmask_pin();
    }
    Unsigned32 word() override { return Unsigned32(_s->label()); }

  private:
    Irq_sender *_s;
  };

  void hold() { __atomic_fetch_add(&_ref_count, 1, __ATOMIC_SEQ_CST); }
  bool dec_ref() { return __atomic_sub_fetch(&_ref_count, 1, __ATOMIC_SEQ_CST) == 0; }
  Mword op_bind(Task *caller, Unsigned8 rights, Mword tag, Mword *in, Mword *out, bool vcpu);
  Mword op_detach(Unsigned8 rights);
  Mword unmask();
  // Ends a delivery: the pin opens again for an interrupt that came
  // meanwhile, a destroy waiting for the delivery completes.
  void finish();
  // Gives one interrupt to t, on t's home CPU: true when t took it and is
  // ready now.
  bool take(Thread *t);
  // Delivers on t's home CPU: in place when that is this one, else by
  // queueing _drq on t.
  void deliver_on_home(Thread *t);
  // The request of deliver_on_home, run on the home CPU of the context it
  // was queued on: the pin follows its thread there, and the interrupt
  // goes to whoever is bound by now.
  static unsigned deliver_remote(Drq *drq, Context *target, void *arg);
  int switch_binding(Mword old);
  // The interrupt taken back from an old binding goes to the current one,
  // or, with nobody bound, waits for the next (edge) or ends.
  void pass_on();
  // Takes the virtual interrupt back from old vCPU t, on t's CPU.
  Vcpu_irqs::Retracted take_back_virq(Thread *t, bool force);
  // The part of a rebinding that runs on the old vCPU's CPU: the request
  // of take_back_virq.
  static unsigned switch_binding_remote(Drq *drq, Context *target, void *arg);
  // Unbinds when bound to only (to anyone when only is null).
  int detach_from(Thread const *only);
  // The binding moves to t (null: to nobody; vcpu: as a virtual interrupt)
  // in the lists of the threads' bindings, with _irq_lock and the lists'
  // lock held.
  void move_binding(Thread *t, bool vcpu = false);

  Mword _ref_count = 1;
  Mword _irq_thread = 0;  // the bound thread | Vcpu_binding; below 4: none
  Mword _send_state = 0;
  // The other IRQ senders bound to the same thread.
  Irq_sender *_next_bound = nullptr;
  Irq_sender **_pprev_bound = nullptr;
  Vcpu_virq _virq{ this };
  Drq _drq;  // the delivery's request, queued while In_progress
};

// The factory's creation function of IRQ senders (label -18).
Kobject_iface *create_irq_sender(Ram_quota *quota, Task *caller, Mword tag, Mword *utcb, Mword *out,
                                 int *err, Mword *reply_words);
