#pragma once
// The kernel object that stands for a server endpoint. Invoking a gate is
// IPC with the thread bound to it; the receiver gets the gate's label with
// the two rights of the capability the client used. A client that finds
// the gate unbound waits for a bind, limited by its send timeout. The
// control interface binds the gate and reads its label; a capability to it
// mapped without object right 0x20 names the plain gate.

#include "kern/dependent_load.h"
#include "kern/kobject.h"
#include "kern/prio_list.h"
#include "kern/spin_lock.h"
#include "q7/msgtag.h"
#include "q7/protocols.h"
#include "types/types.h"

class Ram_quota;
class Task;
class Thread;
class Ipc_gate_obj;

class Ipc_gate : public Kobject
{
public:
  enum : Mword { Label_mask = 0x3 };  // label bits the rights take

  // A gate charged to quota, bound to thread (null: unbound) with label;
  // null when the quota or the slab refuses.
  static Ipc_gate_obj *create(Ram_quota *quota, Thread *thread, Mword label);
  // Builds the slab of gates (once, at boot).
  static void init_slab();

  // Drops the thread references, wakes whoever still waits, gives the
  // charge back.
  ~Ipc_gate() override;
  static void operator delete(void *p);

  Kobject_dynamic_type dynamic_type() override;
  bool is_local_to(Task const *space) const override;
  Mword local_id() const override { return _id; }
  // Forwards the IPC to the bound thread.
  void invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb) override;
  // The last capability went: the bound thread's deletion IRQ tells its
  // server that the gate goes.
  void initiate_deletion(Reap_list *reap) override;
  // Unbinds and wakes the waiters; the thread reference goes after the
  // grace period, with the gate.
  void destroy(Reap_list *reap) override;
  // Clients waiting for a bind hold the gate too: the last one out frees it.
  bool put() override { return drop(); }

  // The control protocol (label -10) through a capability with rights,
  // request tag and words in in, reply words to out; the reply tag.
  Mword control(Task *caller, Unsigned8 rights, Mword tag, Mword *in, Mword *out);

  // Waits, as the current thread c, for a bind: 0 when woken (the gate may
  // still be unbound), else the IPC error word (2 send timeout, 6
  // cancelled). timeouts is the system call's timeout pair.
  Mword wait_for_bind(Thread *c, Mword timeouts);
  // Makes every waiting client ready to try again.
  void wake_waiters();

  Thread *thread() const { return __atomic_load_n(&_thread, __ATOMIC_ACQUIRE); }
  // The same for a reader that reaches the thread only through the
  // pointer loaded: the bind's exchange releases a constructed thread.
  Thread *thread_dependent() const { return load_dependent(&_thread); }
  Mword id() const { return _id; }

  static Kobject_type_desc const type_desc;

protected:
  Ipc_gate(Ram_quota *quota, Thread *thread, Mword label);

private:
  // The thread a client of the unbound gate finds once it has waited for
  // a bind; null, with the IPC error in frame, when none came or the gate
  // went (then it may be freed already). Out of line: a bound gate's
  // invocation needs none of it.
  [[gnu::noinline]] Thread *wait_for_thread(Thread *self, Mword *frame, Mword *utcb);
  void hold() { __atomic_fetch_add(&_refs, 1, __ATOMIC_SEQ_CST); }
  bool drop() { return __atomic_sub_fetch(&_refs, 1, __ATOMIC_SEQ_CST) == 0; }
  Mword bind(Task *caller, Unsigned8 rights, Mword tag, Mword *in);

  Thread *_thread;
  Mword _id;
  Ram_quota *_quota;
  Prio_list _wait_q;
  Spin_lock_byte _lock;
  Thread *_unbound = nullptr;  // the thread destroy took off, dropped with the gate
  Mword _refs = 1;             // the capability side and each waiting client
};

// The second interface: every slot reaches the gate; its invoke runs the
// control protocol.
class Ipc_gate_control : public Kobject_iface
{
public:
  Kobject_dynamic_type dynamic_type() override;
  bool is_local_to(Task const *space) const override;
  Mword local_id() const override;
  void initiate_deletion(Reap_list *reap) override;
  Kobject_mappable *map_root() override;
  Kobject_dbg *debug_record() override;
  void invoke(Unsigned8 flags, Unsigned8 rights, Mword *frame, Mword *utcb) override;
  // Without object right 0x20 the capability names the plain gate.
  Kobject_iface *downgrade(Unsigned8 removed) override;

  static Kobject_type_desc const type_desc;

private:
  Ipc_gate *gate();
  Ipc_gate const *gate() const;
  // The gate's own protocol. Out of line: the IPC through the gate, on
  // every call to its thread, then needs no stack frame here.
  [[gnu::noinline]] void serve_control(Unsigned8 flags, Unsigned8 rights, Mword *frame,
                                       Mword *utcb);
};

class Ipc_gate_obj final : public Ipc_gate, public Ipc_gate_control
{
public:
  Ipc_gate_obj(Ram_quota *quota, Thread *thread, Mword label);

  Kobject_dynamic_type dynamic_type() override { return { &type_desc, this }; }
  using Ipc_gate::invoke;
  using Ipc_gate::is_local_to;
  using Ipc_gate::local_id;
  using Ipc_gate::initiate_deletion;
  using Ipc_gate::map_root;
  using Ipc_gate::debug_record;
  using Ipc_gate::downgrade;

  Kobject_iface *gate_iface() { return static_cast<Kobject *>(this); }
  Kobject_iface *control_iface() { return static_cast<Ipc_gate_control *>(this); }

  // The gate that an invocation of o with message tag is IPC through: o
  // is a gate's plain interface, or its control interface with a message
  // that is not the control protocol; null for every other object.
  // Inline and without a virtual call: the fast IPC path asks on every
  // call. A gate's interfaces are told by their virtual tables, which all
  // gates share.
  static Ipc_gate *ipc_through(Kobject_iface *o, Mword tag)
  {
    Mword const vt = *reinterpret_cast<Mword const *>(o);
    // Both tables in one load (the compiler splits it), the plain one in
    // the low word.
    Unsigned64 known;
    static_assert(sizeof(known) == sizeof(vtables) && sizeof(Mword) == 4);
#ifdef __arm__
    asm("ldrd %Q0, %R0, [%1]" : "=r"(known) : "r"(&vtables), "m"(vtables));
#else
    __builtin_memcpy(&known, &vtables, sizeof(known));
#endif
    if (vt == Mword(known))
      return static_cast<Ipc_gate *>(static_cast<Kobject *>(o));
    if (vt == Mword(known >> 32) && q7_msgtag_label(tag) != Q7_PROTO_KOBJECT)
      return static_cast<Ipc_gate_obj *>(static_cast<Ipc_gate_control *>(o));
    return nullptr;
  }

  static Kobject_type_desc const type_desc;

private:
  // The virtual tables of the plain and of the control interface, noted by
  // every gate made (the same two words each time). Aligned for the one
  // load of both.
  struct alignas(8) Vtables
  {
    void const *plain;
    void const *control;
  };
  static Vtables vtables;
};

// The factory's creation function of gates (labels 0 and -10): with an
// item, the thread it names bound with label word 2.
Kobject_iface *create_ipc_gate(Ram_quota *quota, Task *caller, Mword tag, Mword *utcb, Mword *out,
                               int *err, Mword *reply_words);
