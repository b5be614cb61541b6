#ifdef Q7_TEST_BUILD

#include "kern/test_ipc.h"

#include <stdio.h>

#include "kern/cpu_lock.h"
#include "kern/ipc_gate.h"
#include "kern/kernel_clock.h"
#include "kern/kmem.h"
#include "kern/irq_semaphore.h"
#include "kern/kmem_alloc.h"
#include "kern/kernel_mode_thread.h"
#include "kern/map_fpage.h"
#include "kern/panic.h"
#include "kern/per_cpu_data.h"
#include "kern/reap_list.h"
#include "kern/task.h"
#include "kern/test_ipc_tasks.h"
#include "kern/thread.h"
#include "kern/varda0_task.h"
#include "kern/arm/generic_timer.h"
#include "kern/arm/sysreg.h"

extern "C" char const test_ipc_client[], test_ipc_echo[], test_ipc_idle[], test_ipc_mute[],
    test_ipc_pager[], test_ipc_receiver[], test_ipc_sender[], test_ipc_fpu_sleeper[],
    test_ipc_sem_waiter[], test_ipc_fpu_client[], test_ipc_fpu_echo[];

using namespace Test_ipc;

namespace {

enum : Address { Pager_page = 0x00280000 };

enum : Mword
{
  Slot_echo = 1,
  Slot_idle = 2,
  Slot_mute = 3,
  Slot_recv = 4,
  Slot_pager = 5,
  Slot_sem = 6,
  Fpage_mem_page = (1 << 4) | (12 << 6),
  Fpage_rwx = 7,
};


// The virtual count the user programs read (CNTVOFF is 0 for them).
Mword virtual_count()
{
  Mword lo, hi;
  asm volatile("mrrc p15, 1, %0, %1, c14" : "=r"(lo), "=r"(hi));
  return lo;
}

void print_words(char const *what, Mword const *w, unsigned n)
{
  printf("ipc test: %s", what);
  for (unsigned i = 0; i < n; ++i)
    printf(" %lx", (unsigned long)w[i]);
  putchar('\n');
}

}

unsigned test_fast_fault_hand_overs;
unsigned test_fast_road_sends;

void test_ipc(Cpu_number server_cpu)
{
  void *code = program_page();

  Test_task servers = make_task(code);
  Test_task clients = make_task(code);

  // The pager's page comes from the root pager's memory, so that the map
  // operation finds it in the mapping database.
  void *pager_page = zeroed_page();
  Address const phys = Kmem::virt_to_phys(reinterpret_cast<Address>(pager_page));
  Reap_list reap;
  Mword const r = map_fpage(varda0_task(quota.get()), q7_fpage(phys | Fpage_mem_page | Fpage_rwx),
                            servers.task, q7_fpage(Mword(Pager_page) | Fpage_mem_page), Map_control(0), &reap);
  if (r != Map_done)
    panic("ipc test: pager page not mapped (%lx)", (unsigned long)r);

  Thread *echo = start(&servers, 3, test_ipc_echo);
  Thread *idle = start(&servers, 3, test_ipc_idle);
  Thread *mute = start(&servers, 3, test_ipc_mute);
  Thread *pager = start(&servers, 4, test_ipc_pager);
  Thread *receiver = start(&servers, 1, test_ipc_receiver);
  if (server_cpu != current_cpu())
    {
      Thread *const moved[] = { echo, idle, mute, pager, receiver };
      for (Thread *t : moved)
        move_to(t, server_cpu);
    }
  give_cap(&clients, Slot_echo, echo);
  give_cap(&clients, Slot_idle, idle);
  give_cap(&clients, Slot_mute, mute);
  give_cap(&clients, Slot_recv, receiver);
  // The client reaches its pager and exception handler through a gate:
  // a fault's message takes the fast path where the pager waits on the
  // road on the client's CPU.
  Ipc_gate_obj *const pager_gate = Ipc_gate::create(quota.get(), pager, 0);
  if (!pager_gate)
    panic("ipc test: no gate");
  give_cap(&clients, Slot_pager, pager_gate->gate_iface());
  test_fast_fault_hand_overs = 0;

  // Senders of two priorities queue at the receiver while it sleeps, each
  // before the next is started.
  current()->schedule();
  Mword const labels[][2] = { { 6, 0x6a0 }, { 8, 0x8b0 }, { 6, 0x6c0 } };
  for (auto const &l : labels)
    {
      run_at(make_thread(&clients, unsigned(l[0]), l[1]), test_ipc_sender);
      current()->schedule();
    }

  Unsigned64 const now = kernel_clock_us();
  clients.data[0xf0 / 4] = Mword(now);
  clients.data[0xf4 / 4] = Mword(now >> 32);
  clients.data[0xf8 / 4] = virtual_count();
  Thread *client = start(&clients, 2, test_ipc_client);
  client->control(Slot_pager, Slot_pager);

  run_until(&clients.data[0xfc / 4]);

  printf("ipc test: counter frequency %lu\n", (unsigned long)Generic_timer::freq());
  print_words("client", clients.data, 19);
  print_words("start", clients.data + 0xf0 / 4, 3);
  print_words("late reply", servers.data + 0x100 / 4, 2);
  print_words("pager", servers.data + 0x200 / 4, 8);
  print_words("receiver", servers.data + 0x300 / 4, 3);
  printf("ipc test: fault messages on the fast path %u\n", test_fast_fault_hand_overs);
}

unsigned test_fast_ipc_hand_overs;

// A client calls an echo in another task five times while both keep a
// thread register and an FPU register of their own: every call and reply
// hands the CPU over between the tasks directly. The client reaches the
// echo through its thread capability or through a gate bound to it, which
// takes the calls after the first one to the IPC fast path as well, but
// for the last two, which carry the FPU state or the schedule bit.
namespace {

// The client and the echo of the hand-over test, run by the calling thread
// on its CPU.
void hand_over_registers(bool through_gate)
{
  test_fast_ipc_hand_overs = 0;
  void *code = program_page();

  Test_task servers = make_task(code);
  Test_task clients = make_task(code);
  Thread *const echo = start(&servers, 3, test_ipc_fpu_echo);
  Kobject_iface *echo_cap = echo;
  if (through_gate)
    {
      Ipc_gate_obj *const g = Ipc_gate::create(quota.get(), echo, 0);
      if (!g)
        panic("ipc test: no gate");
      echo_cap = g->gate_iface();
    }
  give_cap(&clients, Slot_echo, echo_cap);
  current()->schedule();
  start(&clients, 2, test_ipc_fpu_client);
  run_until(&clients.data[0xfc / 4]);

  print_words("hand-over client", clients.data + 0x500 / 4, 20);
  print_words("hand-over echo", servers.data + 0x500 / 4, 10);
}

Mword volatile offset_seen;
bool volatile hand_over_done;

// Notes the per-CPU offset its CPU keeps at hand, then runs the hand-over
// test through a gate, whenever it is woken.
[[noreturn]] void hand_over_driver_entry()
{
  for (;;)
    {
      block_self();
      offset_seen = Sysreg::read_htpidr();
      hand_over_registers(true);
      hand_over_done = true;
    }
}

}

void test_ipc_hand_over_registers(bool through_gate, Cpu_number cpu)
{
  if (cpu == current_cpu())
    hand_over_registers(through_gate);
  else
    {
      // Below the test's threads, as the idle thread is on this CPU.
      Thread *const driver = create_kernel_mode_thread(hand_over_driver_entry, 1);
      move_to(driver, cpu);
      {
        Cpu_lock_guard irqs;
        driver->state_add(Thread_ready);
        driver->activate();
      }
      wait_until([] { return hand_over_done; });
      printf("ipc test: CPU%u keeps its per-CPU offset: %s\n", unsigned(cpu),
             offset_seen == Mword(Per_cpu_data::offset(cpu)) ? "yes" : "no");
    }
  printf("ipc test: hand-overs on the fast path %u\n", test_fast_ipc_hand_overs);
}

namespace {

// A task whose threads hold their only capabilities in the task itself,
// deleted while one waits for any sender, one sleeps, one waits to send to
// the sleeper, one sleeps owning the FPU and one waits on a semaphore:
// every one of them is killed and reaped, and the task goes with the last
// thread. Prints what did not come back.
void delete_task_with_threads(void *code, Thread *deleter)
{
  Mword const kmem_before = Kmem_alloc::allocator()->avail();
  Mword const used_before = quota->used();
  Test_task tt = make_task(code);
  Thread *const waiter = start(&tt, 3, test_ipc_echo);
  Thread *const sleeper = start(&tt, 3, test_ipc_idle);
  give_cap(&tt, Slot_echo, waiter);
  give_cap(&tt, Slot_recv, sleeper);
  Thread *const sender = start(&tt, 3, test_ipc_sender);
  give_cap(&tt, Slot_idle, sender);
  Thread *const fpu_user = start(&tt, 3, test_ipc_fpu_sleeper);
  give_cap(&tt, Slot_mute, fpu_user);
  int err;
  Kobject_iface *const sem = create_semaphore(quota.get(), tt.task, 0, nullptr, nullptr, &err, nullptr);
  if (!sem)
    panic("task deletion: no semaphore (%d)", err);
  give_cap(&tt, Slot_sem, sem);
  Thread *const sem_waiter = start(&tt, 3, test_ipc_sem_waiter);
  give_cap(&tt, Slot_pager, sem_waiter);
  current()->schedule();
  printf("task deletion: waiter %lx, sleeper %lx, sender %lx, sleeper's senders %s, "
         "FPU user %lx owning the FPU %s, semaphore waiter %lx, its Down returned %s\n",
         (unsigned long)(waiter->state() & Thread_ipc_mask),
         (unsigned long)(sleeper->state() & Thread_ipc_mask),
         (unsigned long)(sender->state() & Thread_ipc_mask),
         sleeper->sender_list()->first() ? "queued" : "none",
         (unsigned long)(fpu_user->state() & Thread_ipc_mask),
         (fpu_user->state() & Thread_fpu_owner) ? "yes" : "no",
         (unsigned long)(sem_waiter->state() & Thread_ipc_mask),
         tt.data[0x404 / 4] ? "yes" : "no");
  Mword const used_with_task = quota->used();
  bool const deleted = delete_task(deleter, tt.task, used_before);
  // The data page is the test's, only mapped into the task.
  Kmem_alloc::allocator()->free(Page, tt.data);
  printf("task deletion: deleted %s, quota used %lu with the task, %lu after; "
         "kernel memory not back: %ld bytes\n", deleted ? "yes" : "no",
         (unsigned long)used_with_task, (unsigned long)(quota->used() - used_before),
         long(kmem_before - Kmem_alloc::allocator()->avail()));
}

}

// The first round leaves the slab pages it needed to the caches, which
// keep them for the next: the second gives every byte back.
void test_task_deletion()
{
  void *code = program_page();
  Thread *const deleter = make_deleter();
  delete_task_with_threads(code, deleter);
  delete_task_with_threads(code, deleter);
}

#endif
