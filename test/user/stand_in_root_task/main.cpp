// The stand-in root task: the second user program of the test builds. It
// runs in a task of its own whose every page comes from its pager, reached
// through the gate in slot 4, and checks the capabilities in its other
// initial slots.

#include "invoke.h"
#include "varda0_requests.h"
#include "object_batch.h"
#include "preemption.h"

using namespace Stand_in;

extern "C" void root_task_main();

// Written by the image tool.
__attribute__((section(".test_scenario"), used)) volatile Mword test_scenario;

namespace {

enum : Mword
{
  Own_thread = 3,
  Icu = 6,
  Scheduler = 7,
  Run_thread = 1,
  Own_prio = 10,
  Thread_item_control = 0x8,
  Obj_fpage = 0x30,
  Fpage_all_rights = 0xf,
  Page = 0x1000,
  Varda0_requests = 44,  // scenarios whose pager is the real root pager
  Varda0_bench = 45,
};

enum : int
{
  Proto_icu = -1,
  Proto_scheduler = -14,
};

// A page of its own that nobody touched before: the pager serves it.
__attribute__((aligned(Page))) Mword fresh_page[Page / sizeof(Mword)];

void report_slots()
{
  Line line;
  line.text("root task: slots");
  for (Mword slot = Own_task; slot <= Scheduler; ++slot)
    line.text(" ").dec(slot).text("=").dec(cap_info(slot) >> 16);
}

void report_info()
{
  utcb()[0] = 2;
  Mword const icu = invoke(Icu, q7_msgtag(Proto_icu, 1, 0, 0));
  Mword const lines = utcb()[1];
  utcb()[0] = 0;
  utcb()[1] = 0;
  Mword const sched = invoke(Scheduler, q7_msgtag(Proto_scheduler, 2, 0, 0));
  Line().text("root task: icu tag=").hex(icu).text(" lines=").dec(lines).text(" sched tag=").hex(sched)
        .text(" cpus=").hex(utcb()[0]);
}

// Its own thread at priority 10 through the scheduler, legacy form.
void report_run_thread()
{
  Mword *const mr = utcb();
  mr[0] = Run_thread;
  mr[1] = 0;          // CPU set from CPU 0, one bit per CPU
  mr[2] = 1;
  mr[3] = Own_prio;
  mr[4] = 0;          // the default quantum
  mr[5] = Thread_item_control;
  mr[6] = (Own_thread << Q7_CAP_SEL_INDEX_SHIFT) | Obj_fpage | Fpage_all_rights;
  Line().text("root task: run thread tag=").hex(invoke(Scheduler, q7_msgtag(Proto_scheduler, 5, 1, 0)));
}

}

extern "C" void root_task_main()
{
  Line().text("root task: entry");
  fresh_page[7] = 0x5a;
  Line().text("root task: fresh page kept=").dec(fresh_page[7] == 0x5a);
  log_write("root task: through the log\n");
  report_slots();
  report_info();
  report_run_thread();
  check_preemption(Own_prio);
  create_and_delete_batch("root task");
  if (test_scenario == Varda0_requests)
    varda0_requests();
  if (test_scenario == Varda0_bench)
    varda0_fault_bench();
  Line().text("root task: done");
}
