#include "regressions.h"

#include "driver_calls.h"
#include "layout.h"
#include "q7/cap_sel.h"
#include "q7/fpage.h"
#include "q7/msgtag.h"
#include "q7/utcb.h"
#include "sys.h"

using Stand_in::Line;
using namespace Stress;

extern "C" {
void grace_waiter_entry();
void grace_waiter_main();
void taken_server_main();
void vcpu_self_sender_main();
void taken_client_entry();
void taken_client_main();
void thread_deleter_main();
void spinner_main();
}

namespace {

enum : Mword
{
  Case_task = 0x90,
  Case_thread = 0x91,
  Replaced_slot = 0x92,
  Waiter_thread = 0x93,
  Waiter_utcb = 0xffff0400,    // the third UTCB of the root pager's page
  Server_thread = 0x94,
  Client_thread = 0x95,
  Client_utcb = 0xffff0600,
  Deleted_thread = 0x96,
  Code_rights = 0x5,           // read and execute
  Data_rights = 0x6,           // read and write
  Server_prio = 140,
  Client_prio = 50,
  Syscall_page = 0xfffff000,   // breakpoints up to its stubs
  Below_driver = 2,
  Above_driver = 150,
  Cancel = 0x10000,            // ex_regs flag
  Ex_regs = 1,
  Keep = ~Mword(0),
};

Mword ex_regs(Mword thread, Mword flags)
{
  Mword *const mr = utcb();
  mr[0] = Ex_regs | flags;
  mr[1] = Keep;
  mr[2] = Keep;
  return sys(q7_msgtag(Proto_thread, 3, 0, 0), q7_cap_sel(thread, Q7_CAP_OP_CALL), 0, 0).tag;
}

// A task of its own for a case: the hostile code, and the first page of
// the first task's memory as the stack and the results of its thread.
void make_case_task()
{
  create(Root_factory, Case_task, Proto_task, 0, q7_mem_fpage(Utcb_area, 12, Q7_FPAGE_RWX), 3);
  map_into(Case_task, Hostile_code, q7_mem_fpage(Hostile_code, Hostile_code_order, Code_rights));
  map_into(Case_task, task_area(0), q7_mem_fpage(task_area(0), 12, Data_rights));
}

// A thread of a hostile task runs into a breakpoint and has no exception
// handler: it ends, and the system goes on (seed 5eed, no icount, pc at
// the system-call page).
void breakpoint_without_handler()
{
  create(Root_factory, Case_task, Proto_task, 0, q7_mem_fpage(Utcb_area, 12, Q7_FPAGE_RWX), 3);
  create(Root_factory, Case_thread, Proto_thread);
  start_thread(Case_thread, Case_task, Utcb_area, Syscall_page, 0, Below_driver);
  sleep_ms(2);
  Line().text("stress: breakpoint without a handler: ex_regs=").hex(ex_regs(Case_thread, 0));
  delete_all(Case_task, 0);
  delete_all(Case_thread, 0);
}

volatile Mword waiter_done;
Mword waiter_stack[256];

}

// Replaces a capability whose object goes with it: the create waits for a
// grace period before it answers.
void grace_waiter_main()
{
  create(Root_factory, Replaced_slot, Proto_gate);
  waiter_done = 1;
  for (;;)
    sys(0, Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV, 0, 0);
}

namespace {

// A thread above the driver waits for a grace period in the kernel when
// the driver cancels it: it waits on, the period ends, and it finishes
// (seed 5eed: the kernel spun for ever in the cancelled thread's wait).
void cancelled_grace_period_wait()
{
  create(Root_factory, Replaced_slot, Proto_gate);
  create(Root_factory, Waiter_thread, Proto_thread);
  start_thread(Waiter_thread, Own_task, Waiter_utcb, reinterpret_cast<Mword>(grace_waiter_entry),
               reinterpret_cast<Mword>(&waiter_stack[256]), Above_driver);
  Mword const cancelled = ex_regs(Waiter_thread, Cancel);
  sleep_ms(5);
  Line().text("stress: cancelled grace-period wait: ex_regs=").hex(cancelled)
        .text(" finished=").dec(waiter_done);
  delete_all(Waiter_thread, 0);
  delete_all(Replaced_slot, 0);
}

}

namespace {

volatile Mword client_tag, client_error;
Mword client_stack[256];

void busy_ms(Mword ms)
{
  enum : Mword { Counter_per_ms = 62500 };
  unsigned long long const start = counter();
  while (counter() - start < ms * Counter_per_ms)
    ;
}

}

// Calls the server before it waits: the call is queued.
void taken_client_main()
{
  client_tag = sys(0, q7_cap_sel(Server_thread, Q7_CAP_OP_CALL), 0, 0).tag;
  client_error = utcb()[Q7_UTCB_IPC_ERROR_OFFSET / sizeof(Mword)];
  for (;;)
    sys(0, Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV, 0, 0);
}

namespace {

// A server of a task of its own takes a queued call from its sender list
// and ends before it answers, its capabilities kept; the client, below the
// driver, gets to its receive phase only after the server's end: its wait
// ends cancelled, and it does not wake the server, which took the message
// itself (seeds 2 and 4 of the long run: a dead thread was scheduled).
void call_taken_from_the_queue()
{
  make_case_task();
  create(Root_factory, Server_thread, Proto_thread);
  create(Root_factory, Client_thread, Proto_thread);
  start_thread(Server_thread, Case_task, Utcb_area, reinterpret_cast<Mword>(taken_server_main),
               task_area(0) + Page, Server_prio);
  start_thread(Client_thread, Own_task, Client_utcb, reinterpret_cast<Mword>(taken_client_entry),
               reinterpret_cast<Mword>(&client_stack[256]), Client_prio);
  // The client calls while the server sleeps; the server takes the call
  // and ends while the driver keeps the client from running.
  sleep_ms(1);
  busy_ms(6);
  sleep_ms(2);
  Line().text("stress: call taken from the queue, server gone: tag=").hex(client_tag)
        .text(" error=").hex(client_error);
  delete_all(Client_thread, 0);
  delete_all(Server_thread, 0);
  delete_all(Case_task, 0);
}

}

namespace {

// A thread in vCPU mode with message upcalls sends to itself: it waits as
// any sender that finds nobody receiving, its send times out (found in
// the long run of the default seed: the kernel tried to switch to the
// thread it ran).
void vcpu_sending_to_itself()
{
  make_case_task();
  create(Root_factory, Server_thread, Proto_thread);
  Mword *const out = reinterpret_cast<Mword *>(task_area(0));
  out[3] = 0;
  start_thread(Server_thread, Case_task, Utcb_area, reinterpret_cast<Mword>(vcpu_self_sender_main),
               task_area(0) + Page, Below_driver);
  sleep_ms(5);
  Line().text("stress: vCPU sending to itself: control=").hex(out[0]).text(" send=").hex(out[1])
        .text(" error=").hex(out[2]).text(" finished=").dec(out[3]);
  delete_all(Server_thread, 0);
  delete_all(Case_task, 0);
}

}

namespace {

// A thread of a task, started on the last CPU, deletes the task's other
// thread before the driver starts that one, as the threads of a round on
// two CPUs do while the driver starts the rest: the start fails on the
// empty slot and counts as one whose objects went (seeds 0x14 and 0x15 of the
// short run on two CPUs stopped on such a start).
void thread_deleted_before_its_start()
{
  make_case_task();
  create(Root_factory, Case_thread, Proto_thread);
  create(Root_factory, Deleted_thread, Proto_thread);
  map_into(Case_task, C_task << Q7_CAP_SEL_INDEX_SHIFT, q7_obj_fpage(Case_task << Q7_CAP_SEL_INDEX_SHIFT, 0xf));
  map_into(Case_task, C_first_thread << Q7_CAP_SEL_INDEX_SHIFT,
           q7_obj_fpage(Deleted_thread << Q7_CAP_SEL_INDEX_SHIFT, 0xf));
  Mword *const out = reinterpret_cast<Mword *>(task_area(0));
  out[0] = out[1] = 0;
  start_thread(Case_thread, Case_task, Utcb_area, reinterpret_cast<Mword>(thread_deleter_main),
               task_area(0) + Page, Below_driver, online_cpus() - 1);
  // The deletion waits for a grace period: its end is not a fixed time.
  for (unsigned ms = 0; !static_cast<Mword volatile *>(out)[1] && ms < 100; ++ms)
    sleep_ms(1);
  Start const start = start_beside_hostiles(true, Deleted_thread, Case_task, Utcb_area + Utcb_size,
                                            Hostile_code, task_area(0) + Page, Below_driver, 0);
  Line().text("stress: start of a thread deleted before it: unmap=").hex(out[0])
        .text(" deleted=").dec(out[1]).text(" gone=").dec(start == Start::Objects_gone);
  delete_all(Case_thread, 0);
  delete_all(Deleted_thread, 0);
  delete_all(Case_task, 0);
}

}

namespace {

// The driver deletes a thread of the last CPU that a better thread there
// keeps from running: the kill, which is made on the thread's own CPU, is
// made at once, not when the thread would run next (with an older driver,
// seed 0xe on two CPUs: the driver waited for ever to kill a thread of
// priority 2 queued behind one of priority 3 that looped through its
// exception handler).
void kill_of_a_thread_kept_from_running()
{
  make_case_task();
  create(Root_factory, Case_thread, Proto_thread);
  create(Root_factory, Server_thread, Proto_thread);
  unsigned const last = online_cpus() - 1;
  Mword const spin = reinterpret_cast<Mword>(spinner_main);
  start_thread(Case_thread, Case_task, Utcb_area, spin, 0, Below_driver, last);
  start_thread(Server_thread, Case_task, Utcb_area + Utcb_size, spin, 0, Below_driver + 1, last);
  sleep_ms(1);
  delete_all(Case_thread, 0);
  Line().text("stress: kill of a thread kept from running: deleted");
  delete_all(Server_thread, 0);
  delete_all(Case_task, 0);
}

}

void run_regressions()
{
  vcpu_sending_to_itself();
  breakpoint_without_handler();
  cancelled_grace_period_wait();
  call_taken_from_the_queue();
  thread_deleted_before_its_start();
  kill_of_a_thread_kept_from_running();
}
