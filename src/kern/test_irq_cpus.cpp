#ifdef Q7_TEST_BUILD

#include "kern/test_irq_cpus.h"

#include <stdio.h>

#include "kern/cpu_lock.h"
#include "kern/kernel_clock.h"
#include "kern/irq_mgr.h"
#include "kern/irq_sender.h"
#include "kern/kernel_mode_thread.h"
#include "kern/kmem_alloc.h"
#include "kern/panic.h"
#include "kern/task.h"
#include "kern/test_ipc_tasks.h"
#include "kern/thread.h"
#include "kern/arm/gic.h"

extern "C" char const test_ipc_irq_counter[];

using namespace Test_ipc;

namespace {

enum : Mword
{
  Slot_irq = 7,
  Slot_self = 1,       // the receiver's own, so that it goes with its task
  Label = 0x1c0,
  Device_gsi = 150,    // a shared line no device of the board drives
  Counter = 0xb00 / 4, // the receiver's count, label and tag in its data page
};

enum : unsigned { One_by_one = 100, Burst = 5000 };

Irq_sender *volatile irq;
bool volatile go, helper_waits;
unsigned volatile other_triggers;

Irq_sender *make_irq(Test_task *tt)
{
  int err;
  Kobject_iface *const o = create_irq_sender(quota.get(), tt->task, 0, nullptr, nullptr, &err, nullptr);
  if (!o)
    panic("irq across cpus: no IRQ sender (%d)", err);
  give_cap(tt, Slot_irq, o);
  return static_cast<Irq_sender *>(static_cast<Kobject *>(o));
}

// The line of the stand-in device, edge-triggered and unmasked.
void attach_device(Irq_sender *s)
{
  Irq_mgr::Chip_pin const cp = Irq_mgr::mgr->chip(Device_gsi);
  Cpu_lock_guard irqs;
  if (!cp.chip->attach(s, cp.pin, true) || cp.chip->set_mode(cp.pin, Irq_chip::Mode_set))
    panic("irq across cpus: line %u not attached", unsigned(Device_gsi));
  s->switch_mode(true);
  if (s->mark_unmasked())
    cp.chip->unmask(cp.pin);
}

Mword bind(Irq_sender *s, Thread *t)
{
  static Mword out[Thread::Utcb_size / sizeof(Mword)];
  Cpu_lock_guard irqs;
  return s->bind(t, Label, out);
}

void trigger(Irq_sender *s)
{
  Cpu_lock_guard irqs;
  s->trigger();
}

// The CPU the device's line is routed to, -1 for none or several.
int routed_to()
{
  Unsigned8 const bits = primary_gic()->targets(Device_gsi);
  for (int cpu = 0; cpu < 8; ++cpu)
    if (bits == (1u << cpu))
      return cpu;
  return -1;
}

// Raises n interrupts of the device, or triggers n times, each after the
// message of the one before arrived; the count of messages received.
Mword one_by_one(Mword volatile *count, bool device)
{
  Mword const before = count[0];
  for (Mword i = 1; i <= One_by_one; ++i)
    {
      if (device)
        primary_gic()->set_pending(Device_gsi);
      else
        trigger(irq);
      wait_until([count, before, i] { return count[0] == before + i; });
    }
  return count[0] - before;
}

// Triggers as fast as it can on its CPU once the burst begins.
[[noreturn]] void other_cpu_trigger_entry()
{
  for (;;)
    {
      // Interrupts on, as for any thread: the requests of this CPU run
      // between the triggers.
      cpu_lock.clear();
      helper_waits = current_cpu() == 1;
      while (!go)
        ;
      for (unsigned i = 0; i < Burst; ++i)
        trigger(irq);
      other_triggers = other_triggers + Burst;
      block_self();
    }
}

Thread *volatile rebind_to;
Mword volatile rebound = ~Mword(0);

// Rebinds the IRQ once: taking it back from a thread of the other CPU
// waits for that CPU, which the kernel thread may not.
[[noreturn]] void binder_entry()
{
  for (;;)
    {
      block_self();
      rebound = bind(irq, rebind_to);
    }
}

void print_deliveries(char const *what, unsigned const *before)
{
  printf("irq across cpus: %s delivered on CPU0 %u, CPU1 %u times\n", what,
         Irq_sender::deliveries_on[0] - before[0], Irq_sender::deliveries_on[1] - before[1]);
}

}

// A receiver on CPU1 takes the interrupts of a device and the triggers of
// this CPU one by one, each delivered on CPU1, then a burst of triggers
// from both CPUs at once, folded into the deliveries in progress; bound
// to a receiver of this CPU instead, the line follows it. Kernel memory
// is back to the byte once the tasks went.
void test_irq_across_cpus()
{
  void *const code = program_page();
  Thread *const deleter = make_deleter();
  // The kernel-mode threads stay: made before kernel memory is counted.
  Thread *const helper = create_kernel_mode_thread(other_cpu_trigger_entry, 1);
  Thread *const binder = create_kernel_mode_thread(binder_entry, 1);
  {
    Cpu_lock_guard irqs;
    binder->activate();
  }
  Mword const used_before = quota->used();
  // A first task with an IRQ sender fills the slabs they come from.
  {
    Test_task warm = make_task(code);
    make_irq(&warm);
    delete_task(deleter, warm.task, used_before);
    Kmem_alloc::allocator()->free(Page, warm.data);
  }
  Mword const kmem_before = Kmem_alloc::allocator()->avail();

  Test_task there = make_task(code);
  irq = make_irq(&there);
  attach_device(irq);
  Thread *const far = start(&there, 3, test_ipc_irq_counter);
  give_cap(&there, Slot_self, far);
  current()->schedule();
  move_to(far, 1);
  Mword const bound = bind(irq, far);
  Mword volatile *const far_count = there.data + Counter;
  printf("irq across cpus: bound %lx to the thread of CPU%u, line routed to CPU%d\n",
         (unsigned long)bound, unsigned(far->home_cpu()), routed_to());

  unsigned before[2] = { Irq_sender::deliveries_on[0], Irq_sender::deliveries_on[1] };
  Mword const from_device = one_by_one(far_count, true);
  print_deliveries("the device's interrupts", before);
  before[0] = Irq_sender::deliveries_on[0];
  before[1] = Irq_sender::deliveries_on[1];
  Mword const from_triggers = one_by_one(far_count, false);
  print_deliveries("this CPU's triggers", before);
  printf("irq across cpus: one by one %lu of %u interrupts and %lu of %u triggers arrived, "
         "label %lx tag %lx\n", (unsigned long)from_device, unsigned(One_by_one),
         (unsigned long)from_triggers, unsigned(One_by_one), (unsigned long)far_count[1],
         (unsigned long)far_count[2]);

  // A burst from both CPUs: every trigger is delivered or folded into the
  // delivery in progress.
  migrate_to(helper, 1);
  wait_until([] { return helper_waits; });
  Mword const burst_before = far_count[0];
  go = true;
  for (unsigned i = 0; i < Burst; ++i)
    trigger(irq);
  wait_until([] { return other_triggers == Burst; });
  go = false;
  // The last delivery ends with the receiver back in its wait; nothing
  // comes after it.
  wait_until([far] {
    return !(irq->send_state() & Irq_sender::In_progress)
           && (far->state() & (Thread_ipc_mask | Thread_ready)) == Thread_rcv_wait;
  });
  Mword const burst = far_count[0] - burst_before;
  Unsigned64 const later = kernel_clock_us() + 10000;
  wait_until([later] { return kernel_clock_us() > later; });
  bool const none_after = far_count[0] - burst_before == burst;
  printf("irq across cpus: a burst of %u triggers from both CPUs gave %s messages (%lu), none "
         "after the last: %s, the object left in state %lx\n", 2 * unsigned(Burst),
         burst >= 1 && burst <= 2 * Burst ? "between 1 and one per trigger" : "a wrong number of",
         (unsigned long)burst, none_after ? "yes" : "no", (unsigned long)irq->send_state());

  Mword const used_without_here = quota->used();
  Test_task here = make_task(code);
  give_cap(&here, Slot_irq, irq);
  Thread *const near = start(&here, 3, test_ipc_irq_counter);
  give_cap(&here, Slot_self, near);
  current()->schedule();
  rebind_to = near;
  {
    Cpu_lock_guard irqs;
    binder->state_add(Thread_ready);
    binder->activate();
  }
  wait_until([] { return rebound != ~Mword(0); });
  int const routed = routed_to();
  before[0] = Irq_sender::deliveries_on[0];
  before[1] = Irq_sender::deliveries_on[1];
  Mword const near_count = one_by_one(here.data + Counter, true);
  printf("irq across cpus: rebound %lx to the thread of CPU%u, line routed to CPU%d, %lu of %u "
         "interrupts arrived\n", (unsigned long)rebound, unsigned(near->home_cpu()), routed,
         (unsigned long)near_count, unsigned(One_by_one));
  print_deliveries("the rebound line's interrupts", before);

  bool const deleted = delete_task(deleter, here.task, used_without_here)
                       && delete_task(deleter, there.task, used_before);
  Kmem_alloc::allocator()->free(Page, there.data);
  Kmem_alloc::allocator()->free(Page, here.data);
  printf("irq across cpus: deleted %s, quota used %lu more than before; kernel memory not back: "
         "%ld bytes\n", deleted ? "yes" : "no", (unsigned long)(quota->used() - used_before),
         long(kmem_before - Kmem_alloc::allocator()->avail()));
}

#endif
