// The isolation suite in the root task's place: the root task holds no
// capability to the stand-in root pager's objects and memory, and tries to
// reach them, and the kernel's, every way the system calls offer, and does
// with reduced rights what the removed rights allowed. One line per row of
// the table says what happened.

#include "rows.h"

using namespace Isolation;

extern "C" void root_task_main();

namespace {

enum : Mword
{
  Ctl_exc_handler = 0x1000000,
  Op_run_thread = 1,
  Cpu_0 = 1,
  Own_prio = 10,
};

// The suite's faults outside its image go to the host, which skips them:
// it is the exception handler too. Its thread runs above the exception
// rows' thread.
void set_up()
{
  Mword const control[6] = { Ctl_exc_handler, 0, Pager << Q7_CAP_SEL_INDEX_SHIFT, 0, 0, 0 };
  Mword const run[5] = { Op_run_thread, 0, Cpu_0, Own_prio, 0 };
  Mword const item[2] = { Q7_ITEM_MAP, cap_fpage(Own_thread) };
  Line().text("isolation: set up control=").hex(call(Own_thread, message(Proto_thread, control, 6)).tag)
        .text(" run=").hex(call(Scheduler, message(Proto_scheduler, run, 5, item, 1)).tag)
        .text(" host secret at ").hex(host_info()[Info_secret]);
}

}

extern "C" void root_task_main()
{
  set_up();
  Rows const groups[] = { selector_rows(), item_rows(), exception_rows(), kernel_memory_rows(),
                          rights_rows(), guest_rows() };
  unsigned n = 0;
  for (Rows const &g : groups)
    for (unsigned i = 0; i < g.count; ++i, ++n)
      {
        Line l;
        l.text("isolation: ").text(g.rows[i].name).text(": ");
        g.rows[i].run(l);
      }
  ask_host(Op_check);
  Line().text("isolation: rows=").dec(n).text(" host secret kept=").dec(utcb()[0])
        .text(" objects=").dec(utcb()[1]);
  Line().text("isolation: done");
}
