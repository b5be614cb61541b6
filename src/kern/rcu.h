#pragma once
// Read-copy-update: objects that other CPUs may still read without locks are
// freed only after a grace period, a span in which every CPU taking part has
// passed a quiescent state (its timer tick). Idle CPUs take no part.

#include "kern/cpu_local.h"
#include "kern/spin_lock.h"
#include "types/types.h"

class Rcu_item;

// A callback run after a grace period; returns true to ask for a reschedule.
typedef bool (*Rcu_callback)(Rcu_item *item);

// Embedded in an object that waits for a grace period.
class Rcu_item
{
public:
  Rcu_item *next = nullptr;
  Rcu_callback callback = nullptr;
};

// A singly linked list of items with a tail pointer; empty: head null and
// tail pointing at head.
class Rcu_list final
{
public:
  Rcu_list() { clear(); }
  Rcu_list(Rcu_list const &) = delete;
  Rcu_list &operator=(Rcu_list const &) = delete;

  bool empty() const { return !head; }
  // Makes the list empty.
  void clear() { head = nullptr; tail = &head; }
  // Appends one item.
  void enqueue(Rcu_item *i) { i->next = nullptr; *tail = i; tail = &i->next; }
  // Moves all of o to the end of this list and empties o.
  void append(Rcu_list &o);

  Rcu_item *head;
  Rcu_item **tail;
};

// Batch numbers wrap: b is reached once a has counted up to it, in the
// window of 2^31 batches either side.
inline bool rcu_batch_reached(Signed32 a, Signed32 b)
{
  return static_cast<Signed32>(static_cast<Unsigned32>(a) - static_cast<Unsigned32>(b)) >= 0;
}

// The next batch number after b, wrapping at 2^32.
inline Signed32 rcu_batch_after(Signed32 b)
{
  return static_cast<Signed32>(static_cast<Unsigned32>(b) + 1);
}

// The global state, one instance.
class Rcu_glbl final
{
public:
  enum : Signed32 { Initial_batch = -300 };

  Signed32 current = Initial_batch;   // the batch running or last run
  Signed32 completed = Initial_batch; // the last batch all CPUs reported for
  Unsigned8 next_pending = 0;         // another batch is wanted after current
  Spin_lock_byte lock;
  Unsigned32 cpu_mask = 0;            // CPUs that still owe a report for current
  Unsigned32 active_mask = 0;         // CPUs that take part (not idle)

  // Starts the next batch; the lock is held.
  void start_batch();
  // Clears cpu's bit in the CPU mask and completes the batch when it was the
  // last one missing; the lock is held.
  void cpu_quiet(unsigned cpu);
};

// Per-CPU state.
class Rcu_data final
{
public:
  explicit Rcu_data(unsigned cpu) : cpu(cpu) {}

  // Queues item with callback cb for the next grace period; interrupts masked.
  void call(Rcu_item *item, Rcu_callback cb);
  // True when this CPU has work for do_pending_work.
  bool pending(Rcu_glbl const *rgp) const;
  // Advances this CPU's lists and reports its quiescent state; runs the
  // callbacks whose grace period ended and returns the OR of their results.
  bool do_pending_work(Rcu_glbl *rgp);
  // Leaves the set of CPUs that grace periods wait for.
  void enter_idle(Rcu_glbl *rgp);
  // Joins the set of CPUs that grace periods wait for.
  void leave_idle(Rcu_glbl *rgp);

  Signed32 q_batch = 0;           // the current batch this CPU last noticed
  Unsigned8 q_passed = 0;         // quiescent state passed since then
  Unsigned8 pending_report = 0;   // still owes a report for q_batch
  Unsigned8 idle = 1;
  Unsigned8 spare = 0;
  Signed32 batch = 0;             // must complete before cur_list may run
  Rcu_list next_list;             // queued since the last batch began
  Unsigned32 len = 0;             // queued callbacks in all lists
  Rcu_list cur_list;              // waiting for batch
  Rcu_list done_list;             // grace period over
  Unsigned32 cpu;

private:
  // Moves the lists on by the batches that started and completed.
  void advance_lists(Rcu_glbl *rgp);
  // Notices a new batch or reports the quiescent state for the noticed one.
  void check_quiescent_state(Rcu_glbl *rgp);
  // Calls the callbacks of the done list; returns the OR of their results.
  bool run_done_list();
};

// The entry points the tick, the idle loop and object destruction use.
namespace Rcu {

inline void call(Rcu_data *d, Rcu_item *item, Rcu_callback cb) { d->call(item, cb); }
inline bool do_pending_work(Rcu_data *d, Rcu_glbl *rgp) { return d->do_pending_work(rgp); }
inline void enter_idle(Rcu_data *d, Rcu_glbl *rgp) { d->enter_idle(rgp); }
inline void leave_idle(Rcu_data *d, Rcu_glbl *rgp) { d->leave_idle(rgp); }

// The global state, built by the init table before boot stage 1.
Rcu_glbl *rcu();
// CPU cpu's state, a per-CPU variable; fails "_constructed" before its
// constructor ran for that CPU.
Rcu_data *cpu_data(Cpu_number cpu);
// The current CPU's state.
inline Rcu_data *current_data() { return cpu_data(current_cpu()); }

// Queues item with callback cb for the next grace period on the current
// CPU, with interrupts masked.
void call(Rcu_item *item, Rcu_callback cb);

// Init-table step: builds the global state.
void init_global();
// Priority constructor: builds CPU 0's state and registers the constructor
// of every further CPU's.
void init_per_cpu();

// What a CPU's timer tick does: a tick is a quiescent state; when the CPU has
// work, run it. Returns true when a callback asked for a reschedule.
inline bool tick(Rcu_data *d, Rcu_glbl *rgp)
{
  if (!d->pending(rgp))
    return false;
  d->q_passed = 1;
  return d->do_pending_work(rgp);
}

// What a request IPI does on CPU cpu: its work, when it has any, without a
// quiescent state of its own. Returns true when a callback asked for a
// reschedule.
bool check(Cpu_number cpu);

}
