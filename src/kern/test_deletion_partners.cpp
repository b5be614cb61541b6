#ifdef Q7_TEST_BUILD

#include "kern/test_deletion_partners.h"

#include <stdio.h>

#include "kern/cpu_lock.h"
#include "kern/irq_semaphore.h"
#include "kern/kernel_clock.h"
#include "kern/irq_sender.h"
#include "kern/kmem_alloc.h"
#include "kern/map_fpage.h"
#include "kern/panic.h"
#include "kern/reap_list.h"
#include "kern/task.h"
#include "kern/test_ipc_tasks.h"
#include "kern/thread.h"
#include "q7/msgtag.h"

extern "C" char const test_ipc_idle[], test_ipc_taker[], test_ipc_party[];

using namespace Test_ipc;

namespace {

enum : Mword
{
  // Slots of the surviving task.
  Slot_server = 1,     // takes a call and never answers
  Slot_sleeper = 2,    // receives from nobody
  Slot_sem = 3,        // mapped from the doomed task
  Slot_irq = 4,
  Slot_irq_holder = 5, // the doomed thread the IRQ sender is bound to first
  Slot_parties = 6,    // the survivor's own threads, which go with it
  Irq_label = 0x5a0,
  Sel_call = 3,
  Sel_send = 1,
  Sel_receive = 2,
  Tag_sem_down = 0xffec0001,  // semaphore protocol, one word: Down
  Obj_fpage = 0x30,
  All_rights = 0xf,
  Utcb_selector = 60,
  Utcb_tag = 61,
  Utcb_result = 62,
};

// Where each party's four result words go in the surviving task's data page.
enum Party : unsigned { Answered_call, Queued_call, Send, Down, Irq_wait, Parties };

struct Party_call
{
  Mword slot, selector, tag;
};

Party_call const parties[Parties] = {
  { Slot_server, Sel_call, 0 },
  { Slot_sleeper, Sel_call, 0 },
  { Slot_sleeper, Sel_send, 0 },
  { Slot_sem, Sel_call, Tag_sem_down },
  { Slot_irq, Sel_receive, 0 },
};

Mword *result(Test_task const &tt, Party p) { return tt.data + 4 * p; }

Thread *start_party(Test_task *tt, Party p)
{
  Thread *const t = make_thread(tt, 2);
  Mword *const u = t->utcb_words();
  u[Utcb_selector] = (parties[p].slot << 12) | parties[p].selector;
  u[Utcb_tag] = parties[p].tag;
  u[Utcb_result] = Data + 4 * sizeof(Mword) * p;
  return run_at(t, test_ipc_party);
}

// The capability in slot of from, into the same slot of to: a child of it,
// which goes with it.
void map_cap(Test_task *from, Test_task *to, Mword slot)
{
  Reap_list reap;
  Mword const at = (slot << 12) | Obj_fpage;
  if (map_fpage(from->task, q7_fpage(at | All_rights), to->task, q7_fpage(at), Map_control(0), &reap)
      != Map_done)
    panic("deletion partners: capability %lx not mapped", (unsigned long)slot);
}

Irq_sender *make_irq(Test_task *tt)
{
  int err;
  Kobject_iface *const o = create_irq_sender(quota.get(), tt->task, 0, nullptr, nullptr, &err, nullptr);
  if (!o)
    panic("deletion partners: no IRQ sender (%d)", err);
  give_cap(tt, Slot_irq, o);
  return static_cast<Irq_sender *>(static_cast<Kobject *>(o));
}

Mword bind(Irq_sender *irq, Thread *t)
{
  static Mword out[Thread::Utcb_size / sizeof(Mword)];
  Cpu_lock_guard irqs;
  return irq->bind(t, Irq_label, out);
}

void trigger(Irq_sender *irq)
{
  Cpu_lock_guard irqs;
  irq->trigger();
}

void print_result(char const *what, Mword const *r)
{
  printf(" %s %lx %lx", what, (unsigned long)r[0], (unsigned long)r[1]);
}

// One round: the doomed task's server has taken a call, its sleeper has a
// caller and a sender queued, its semaphore a Down from the survivor, and
// its third thread holds the survivor's IRQ sender with an interrupt
// queued. After the deletion the IRQ is bound to the survivor's waiting
// thread; then the survivor goes too.
void delete_with_partners(void *code, Thread *deleter)
{
  Mword const kmem_before = Kmem_alloc::allocator()->avail();
  Mword const used_before = quota->used();
  Test_task survivor = make_task(code);
  Irq_sender *const irq = make_irq(&survivor);
  Mword const used_by_survivor = quota->used();
  Test_task doomed = make_task(code);

  give_cap(&doomed, Slot_server, start(&doomed, 3, test_ipc_taker));
  give_cap(&doomed, Slot_sleeper, start(&doomed, 3, test_ipc_idle));
  Thread *const holder = start(&doomed, 3, test_ipc_idle);
  give_cap(&doomed, Slot_irq_holder, holder);
  int err;
  Kobject_iface *const sem = create_semaphore(quota.get(), doomed.task, 0, nullptr, nullptr, &err, nullptr);
  if (!sem)
    panic("deletion partners: no semaphore (%d)", err);
  give_cap(&doomed, Slot_sem, sem);
  Mword const used_by_doomed = quota->used() - used_by_survivor;
  static Mword const shared[] = { Slot_server, Slot_sleeper, Slot_sem };
  for (Mword slot : shared)
    map_cap(&doomed, &survivor, slot);
  Mword const bound = bind(irq, holder);
  current()->schedule();

  Thread *waiting[Parties];
  for (unsigned p = 0; p < Parties; ++p)
    {
      waiting[p] = start_party(&survivor, Party(p));
      give_cap(&survivor, Slot_parties + p, waiting[p]);
    }
  current()->schedule();
  trigger(irq);
  printf("deletion partners: bound %lx, the IRQ queued at its thread %s, parties waiting",
         (unsigned long)bound, irq->queued_in(holder->sender_list()) ? "yes" : "no");
  for (Thread *t : waiting)
    printf(" %lx", (unsigned long)(t->state() & Thread_ipc_mask));
  putchar('\n');

  Mword const used_without_doomed = quota->used() - used_by_doomed;
  bool const deleted = delete_task(deleter, doomed.task, used_without_doomed);
  Kmem_alloc::allocator()->free(Page, doomed.data);
  long const doomed_left = long(quota->used() - used_without_doomed);
  bool const unbound = !irq->thread();

  // Nothing reaches the dead thread, nor the survivor's thread when it
  // binds; only the interrupt after that.
  trigger(irq);
  current()->schedule();
  Mword const rebound = bind(irq, waiting[Irq_wait]);
  current()->schedule();
  Mword const before_trigger = result(survivor, Irq_wait)[3];
  trigger(irq);
  current()->schedule();
  printf("deletion partners: deleted %s, charges left %ld;", deleted ? "yes" : "no", doomed_left);
  print_result("answered call", result(survivor, Answered_call));
  print_result("queued call", result(survivor, Queued_call));
  print_result("send", result(survivor, Send));
  print_result("down", result(survivor, Down));
  printf("; IRQ unbound %s, bind %lx, received before the trigger %lx, after %lx label %lx\n",
         unbound ? "yes" : "no", (unsigned long)rebound, (unsigned long)before_trigger,
         (unsigned long)result(survivor, Irq_wait)[0], (unsigned long)result(survivor, Irq_wait)[2]);

  bool const survivor_deleted = delete_task(deleter, survivor.task, used_before);
  Kmem_alloc::allocator()->free(Page, survivor.data);
  printf("deletion partners: survivor deleted %s, quota used %lu after; kernel memory not back: %ld bytes\n",
         survivor_deleted ? "yes" : "no", (unsigned long)(quota->used() - used_before),
         long(kmem_before - Kmem_alloc::allocator()->avail()));
}

}

// A caller on CPU1 whose server on this CPU has taken its call and goes
// with its task wakes with receive canceled; the quota gets everything
// back.
void test_deletion_partners_across_cpus()
{
  void *const code = program_page();
  Thread *const deleter = make_deleter();
  Mword const used_before = quota->used();
  Test_task survivor = make_task(code);
  Mword const used_by_survivor = quota->used();
  Test_task doomed = make_task(code);
  give_cap(&doomed, Slot_server, start(&doomed, 3, test_ipc_taker));
  map_cap(&doomed, &survivor, Slot_server);
  current()->schedule();

  Thread *const caller = start_party(&survivor, Answered_call);
  give_cap(&survivor, Slot_parties, caller);
  migrate_to(caller, 1);
  wait_until([caller] { return (caller->state() & Thread_ipc_mask) == Thread_rcv_wait; });
  bool const deleted = delete_task(deleter, doomed.task, used_by_survivor);
  Kmem_alloc::allocator()->free(Page, doomed.data);
  Mword const *const r = result(survivor, Answered_call);
  Unsigned64 const until = kernel_clock_us() + 20000;
  wait_until([r, until] { return r[3] || kernel_clock_us() > until; });
  printf("deletion partners across cpus: server deleted %s, the caller on CPU%u woke %s", deleted ? "yes" : "no",
         unsigned(caller->home_cpu()), r[3] ? "yes" : "no");
  print_result("with", r);
  bool const survivor_deleted = delete_task(deleter, survivor.task, used_before);
  Kmem_alloc::allocator()->free(Page, survivor.data);
  printf("; survivor deleted %s, quota used %lu after\n", survivor_deleted ? "yes" : "no",
         (unsigned long)(quota->used() - used_before));
}

// As the task deletion test: the second round gives every byte back.
void test_deletion_partners()
{
  void *code = program_page();
  Thread *const deleter = make_deleter();
  delete_with_partners(code, deleter);
  delete_with_partners(code, deleter);
}

#endif
