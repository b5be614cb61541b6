// Threads in guest-kernel mode run at the lower privileged level of their
// own task's space and own the registers of that level: what one of them
// leaves in such a register, a guest thread of another task does not
// find; the registers that would steer the level's exceptions or memory
// trap to the thread's handler.

#include "rows.h"

extern "C" char guest_writer[], guest_reader[];

namespace Isolation {

namespace {

enum : Mword
{
  Writer = 0x27,
  Reader_task = 0x28,
  Reader = 0x29,
  Writer_utcb = 4 * Utcb_second,
  Reader_utcb_area = 0x10000000,
  Page_order = 12,
  Ctl_exc_handler = 0x1000000,
  Ctl_bind = 0x200000,
  Op_ex_regs = 1,
  Op_run_thread = 1,
  Exr_guest = 0x2000000,
  Cpu_0 = 1,
  Low_prio = 5,
  Keep = ~Mword(0),
  Wait_any = Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT,
  Rights_but_delete = 0x7,     // the other task must not delete the suite's thread
  Exc_err = 1,
  Exc_r1 = 3,
  Exc_r2 = 4,
  Ec_shift = 26,
};

// The exception message's tag (or the failing tag of the set-up), the
// exception class and r1 and r2.
struct Trapped
{
  Mword tag, cls, r1, r2;
};

// Thread slot of task (a slot of the own table), its UTCB at utcb_at, its
// exception handler the suite's thread at slot 3 of that task, run in
// guest-kernel mode at ip; the exception that ends its code is taken and
// left unanswered.
Trapped run_guest(Mword slot, Mword task, Mword utcb_at, char *ip)
{
  create(slot, Proto_thread);
  Mword const control[6] = { Ctl_bind | Ctl_exc_handler, 0, Own_thread << Q7_CAP_SEL_INDEX_SHIFT,
                             0, 0, utcb_at };
  Mword const task_item[2] = { Q7_ITEM_MAP, cap_fpage(task) };
  Mword tag = call(slot, message(Proto_thread, control, 6, task_item, 1)).tag;
  Mword const regs[3] = { Op_ex_regs | Exr_guest, Mword(ip), Keep };
  tag |= call(slot, message(Proto_thread, regs, 3)).tag;
  Mword const run[5] = { Op_run_thread, 0, Cpu_0, Low_prio, 0 };
  Mword const thread_item[2] = { Q7_ITEM_MAP, cap_fpage(slot) };
  tag |= call(Scheduler, message(Proto_scheduler, run, 5, thread_item, 1)).tag;
  Ipc const exc = invoke(Wait_any, 0);
  Mword const *mr = utcb();
  return { q7_msgtag_label(tag) < 0 ? tag : exc.tag, mr[Exc_err] >> Ec_shift, mr[Exc_r1], mr[Exc_r2] };
}

void registers_of_another_task(Line &l)
{
  // The code's page is the suite's before it goes to the other task.
  probe_read(Mword(guest_writer));
  Trapped const w = run_guest(Writer, Own_task, utcb_address() + Writer_utcb, guest_writer);
  create(Reader_task, Proto_task, 0, q7_mem_fpage(Reader_utcb_area, Page_order, 0), 3);
  map_own(Reader_task, Mword(guest_writer), q7_mem_fpage(Mword(guest_writer), Page_order, Q7_FPAGE_RWX));
  map_own(Reader_task, Own_thread << Q7_CAP_SEL_INDEX_SHIFT, cap_fpage(Own_thread, Rights_but_delete));
  Trapped const r = run_guest(Reader, Reader_task, Reader_utcb_area, guest_reader);
  l.text("writer tag=").hex(w.tag).text(" class=").hex(w.cls).text(" left=").hex(w.r1)
   .text(" reader tag=").hex(r.tag).text(" class=").hex(r.cls).text(" found=").hex(r.r1)
   .text(" ").hex(r.r2);
  unmap_own(cap_fpage(Reader));
  unmap_own(cap_fpage(Reader_task));
  unmap_own(cap_fpage(Writer));
}

Row const rows[] = {
  { "guest registers of another task", registers_of_another_task },
};

}

Rows guest_rows() { return { rows, sizeof(rows) / sizeof(rows[0]) }; }

}
