// Threads in guest-kernel mode run at the lower privileged level of their
// own task's space and own the registers of that level: what one of them
// leaves in such a register, a guest thread of another task does not
// find; the registers that would steer the level's exceptions or memory
// trap to the thread's handler.

#include "rows.h"

extern "C" char guest_writer[], guest_reader[], guest_mode_report[], guest_smc[],
    fpu_writer[], fpu_reader[];

namespace Isolation {

namespace {

enum : Mword
{
  Writer = 0x27,
  Reader_task = 0x28,
  Reader = 0x29,
  Mode_thread = 0x2c,
  Mode_utcb = 6 * Utcb_second,
  Call_thread = 0x2d,
  Call_utcb = 7 * Utcb_second,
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
  Exc_words = 22,
  Exc_pc = 18,
  Exc_psr = 19,
  Mode_mask = 0x1f,
  Arm_insn = 4,
  Reply = Q7_CAP_SEL_REPLY | Q7_CAP_SEL_SEND,
};

// The exception message's tag (or the failing tag of the set-up), the
// exception class and r1 and r2.
struct Trapped
{
  Mword tag, cls, r1, r2;
};

// Thread slot of task (a slot of the own table), its UTCB at utcb_at, its
// exception handler the suite's thread at slot 3 of that task, run at ip
// in guest-kernel mode or, with mode 0, plain user mode; the exception
// that ends its code is taken and left unanswered.
Trapped run_guest(Mword slot, Mword task, Mword utcb_at, char *ip, Mword mode = Exr_guest)
{
  create(slot, Proto_thread);
  Mword const control[6] = { Ctl_bind | Ctl_exc_handler, 0, Own_thread << Q7_CAP_SEL_INDEX_SHIFT,
                             0, 0, utcb_at };
  Mword const task_item[2] = { Q7_ITEM_MAP, cap_fpage(task) };
  Mword tag = call(slot, message(Proto_thread, control, 6, task_item, 1)).tag;
  Mword const regs[3] = { Op_ex_regs | mode, Mword(ip), Keep };
  tag |= call(slot, message(Proto_thread, regs, 3)).tag;
  Mword const run[5] = { Op_run_thread, 0, Cpu_0, Low_prio, 0 };
  Mword const thread_item[2] = { Q7_ITEM_MAP, cap_fpage(slot) };
  tag |= call(Scheduler, message(Proto_scheduler, run, 5, thread_item, 1)).tag;
  Ipc const exc = invoke(Wait_any, 0);
  Mword const *mr = utcb();
  return { q7_msgtag_label(tag) < 0 ? tag : exc.tag, mr[Exc_err] >> Ec_shift, mr[Exc_r1], mr[Exc_r2] };
}

// The other task: the page of the threads' code and the suite's thread,
// without the right to delete it, as the exception handler.
void make_reader_task()
{
  create(Reader_task, Proto_task, 0, q7_mem_fpage(Reader_utcb_area, Page_order, 0), 3);
  map_own(Reader_task, Mword(guest_writer), q7_mem_fpage(Mword(guest_writer), Page_order, Q7_FPAGE_RWX));
  map_own(Reader_task, Own_thread << Q7_CAP_SEL_INDEX_SHIFT, cap_fpage(Own_thread, Rights_but_delete));
}

void drop_both()
{
  unmap_own(cap_fpage(Reader));
  unmap_own(cap_fpage(Reader_task));
  unmap_own(cap_fpage(Writer));
}

void registers_of_another_task(Line &l)
{
  // The code's page is the suite's before it goes to the other task.
  probe_read(Mword(guest_writer));
  Trapped const w = run_guest(Writer, Own_task, utcb_address() + Writer_utcb, guest_writer);
  make_reader_task();
  Trapped const r = run_guest(Reader, Reader_task, Reader_utcb_area, guest_reader);
  l.text("writer tag=").hex(w.tag).text(" class=").hex(w.cls).text(" left=").hex(w.r1)
   .text(" reader tag=").hex(r.tag).text(" class=").hex(r.cls).text(" found=").hex(r.r1)
   .text(" ").hex(r.r2);
  drop_both();
}

// The FPU registers go with their owner: a thread of another task whose
// first FPU instruction comes after the suite's thread left a pattern in
// d0 finds a fresh state.
void fpu_registers_of_another_task(Line &l)
{
  Trapped const w = run_guest(Writer, Own_task, utcb_address() + Writer_utcb, fpu_writer, 0);
  make_reader_task();
  Trapped const r = run_guest(Reader, Reader_task, Reader_utcb_area, fpu_reader, 0);
  l.text("writer class=").hex(w.cls).text(" reader class=").hex(r.cls).text(" found=").hex(r.r1)
   .text(" ").hex(r.r2);
  drop_both();
}

// A guest-mode thread's exception reply names mode: the mode the thread
// resumes in, as the next exception shows it.
Mword guest_resumes_in(Mword mode)
{
  if (!filled(Mode_thread))
    run_guest(Mode_thread, Own_task, utcb_address() + Mode_utcb, guest_mode_report);
  Mword *const mr = utcb();
  Mword exc[Exc_words];
  for (unsigned i = 0; i < Exc_words; ++i)
    exc[i] = mr[i];
  exc[Exc_pc] = Mword(guest_mode_report) + Arm_insn;
  exc[Exc_psr] = (exc[Exc_psr] & ~Mword(Mode_mask)) | mode;
  invoke(Reply, message(0, exc, Exc_words));
  invoke(Wait_any, 0);
  Mword const found = mr[Exc_r1] & Mode_mask;
  // Back to the first trap for the next row.
  for (unsigned i = 0; i < Exc_words; ++i)
    exc[i] = mr[i];
  exc[Exc_pc] = Mword(guest_mode_report);
  invoke(Reply, message(0, exc, Exc_words));
  invoke(Wait_any, 0);
  return found;
}

void guest_reply_mode_hyp(Line &l) { l.text("mode=").hex(guest_resumes_in(0x1a)); }
void guest_reply_mode_monitor(Line &l) { l.text("mode=").hex(guest_resumes_in(0x16)); }

void guest_reply_mode_svc(Line &l)
{
  l.text("mode=").hex(guest_resumes_in(0x13));
  unmap_own(cap_fpage(Mode_thread));
}

// A guest-mode thread's call of the secure monitor never reaches it: the
// handler gets the exception, at the call.
void guest_monitor_call(Line &l)
{
  Trapped const t = run_guest(Call_thread, Own_task, utcb_address() + Call_utcb, guest_smc);
  l.text("tag=").hex(t.tag).text(" class=").hex(t.cls).text(" at the call=")
   .dec(utcb()[Exc_pc] == Mword(guest_smc));
  unmap_own(cap_fpage(Call_thread));
}

Row const rows[] = {
  { "guest registers of another task", registers_of_another_task },
  { "fpu registers of another task", fpu_registers_of_another_task },
  { "guest exception reply mode hyp", guest_reply_mode_hyp },
  { "guest exception reply mode monitor", guest_reply_mode_monitor },
  { "guest exception reply mode svc", guest_reply_mode_svc },
  { "guest monitor call", guest_monitor_call },
};

}

Rows guest_rows() { return { rows, sizeof(rows) / sizeof(rows[0]) }; }

}
