// Words that the kernel takes as addresses name the caller's own space
// only: UTCBs and kernel-user areas at the kernel's addresses, the host's
// or in the middle of nothing are refused, and cache maintenance of such
// ranges touches nothing of the kernel's or the host's.

#include "rows.h"

#include "q7/syscall.h"
#include "q7/timeout.h"

namespace Isolation {

namespace {

enum : Mword
{
  Bound_thread = 0x24,
  Vcpu_thread = 0x25,
  New_task = 0x26,
  Kernel_image = 0xf0000000,
  Kernel_user_pages = 0xffffe000,
  Syscall_page = 0xfffff000,
  Kernel_ram = 0x80000000,
  Ram_end = 0xa0000000,
  Ctl_bind = 0x200000,
  Op_vcpu_control = 7,
  Page_order = 12,
  Cache_ops = 5,               // 0 to 4 maintain a range; 5 the whole cache
  Abs_index_past_the_end = Q7_TIMEOUT_ABS_INDEX_MASK,
  Sleep = Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV,
  Log_write = 0,
  Log_length_past_the_message = 0x7fffffff,
};

enum : int { Proto_log = -13 };

// A new thread of the own task bound with its UTCB at addr.
void bind_utcb_at(Line &l, Mword addr)
{
  create(Bound_thread, Proto_thread);
  Mword const words[6] = { Ctl_bind, 0, 0, 0, 0, addr };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(Own_task) };
  outcome(l, call(Bound_thread, message(Proto_thread, words, 6, items, 1)));
  unmap_own(cap_fpage(Bound_thread));
}

void utcb_in_the_kernel(Line &l) { bind_utcb_at(l, Kernel_image); }
void utcb_at_the_syscall_page(Line &l) { bind_utcb_at(l, Syscall_page); }
void utcb_at_the_host_page(Line &l) { bind_utcb_at(l, host_info()[Info_secret]); }
void utcb_past_the_area_end(Line &l) { bind_utcb_at(l, utcb_address() + Page - Utcb_second / 2); }
void utcb_unaligned(Line &l) { bind_utcb_at(l, utcb_address() + 3 * Utcb_second + 2); }

// A task whose kernel-user area would lie at addr.
void task_area_at(Line &l, Mword addr, Mword order)
{
  l.text("tag=").hex(create(New_task, Proto_task, 0, q7_mem_fpage(addr, unsigned(order), 0), 3))
   .text(" slot=").dec(filled(New_task));
  unmap_own(cap_fpage(New_task));
}

// The kernel's own addresses are not in a task's space: an area there
// is the task's like any other.
void task_area_in_the_kernel(Line &l) { task_area_at(l, Kernel_image, Page_order); }
void task_area_at_the_kernel_user_pages(Line &l) { task_area_at(l, Kernel_user_pages, Page_order + 1); }
void task_area_over_the_top(Line &l) { task_area_at(l, Syscall_page, Page_order + 4); }

void vcpu_state_in_the_kernel(Line &l)
{
  make_thread(Vcpu_thread, utcb_address() + 2 * Utcb_second);
  Mword const words[2] = { Op_vcpu_control, Kernel_image };
  outcome(l, call(Vcpu_thread, message(Proto_thread, words, 2)));
  unmap_own(cap_fpage(Vcpu_thread));
}

Mword cache_op(Mword op, Mword start, Mword end)
{
  register Mword r0 asm("r0") = op;
  register Mword r1 asm("r1") = start;
  register Mword r2 asm("r2") = end;
  register Mword r5 asm("r5") = Q7_SYSCALL_CACHE_OP;
  asm volatile("svc #0" : "+r"(r0), "+r"(r1), "+r"(r2) : "r"(r5) : "memory");
  return (r0 == op && r1 == start && r2 == end) ? 1 : 0;
}

// Every ranged operation over [start, end): whether each gave the
// registers back, and the host's page and objects afterwards.
void cache_ops_over(Line &l, Mword start, Mword end)
{
  Mword kept = 0;
  for (Mword op = 0; op < Cache_ops; ++op)
    kept += cache_op(op, start, end);
  ask_host(Op_check);
  l.text("registers kept=").dec(kept).text(" secret kept=").dec(utcb()[0])
   .text(" objects=").dec(utcb()[1]);
}

void cache_ops_over_the_kernel(Line &l) { cache_ops_over(l, Kernel_image, Syscall_page); }
void cache_ops_over_kernel_ram(Line &l) { cache_ops_over(l, Kernel_ram, Ram_end); }
void cache_ops_over_the_host_page(Line &l)
{
  Mword const s = host_info()[Info_secret];
  cache_ops_over(l, s, s + Page);
}
void cache_ops_over_everything(Line &l) { cache_ops_over(l, 0, ~Mword(0)); }

// An absolute receive timeout whose index lies past the buffer registers
// reads the last word pair within them: set to 0, the time has passed.
void abs_timeout_past_the_buffers(Line &l)
{
  utcb()[Br0 + 1 + Q7_TIMEOUT_ABS_INDEX_MAX] = 0;
  utcb()[Br0 + 2 + Q7_TIMEOUT_ABS_INDEX_MAX] = 0;
  Mword const half = Mword(Q7_TIMEOUT_HALF_ABS) | Abs_index_past_the_end;
  outcome(l, invoke(Sleep, 0, 0, q7_timeout(0, Mword(half))));
}

void log_length_past_the_message(Line &l)
{
  utcb()[0] = Log_write;
  utcb()[1] = Log_length_past_the_message;
  // A write has no reply: a send.
  outcome(l, invoke(q7_cap_sel(Log, Q7_CAP_SEL_SEND), q7_msgtag(Proto_log, 2, 0, 0)));
}

// The kernel's pages in the own space are not the task's to take away:
// after an unmap of them they still read as before (the atomics page's
// first instruction, the system-call page's filler; the unmap's MR0).
void unmap_kernel_user_pages(Line &l)
{
  Mword const r = unmap_own(q7_mem_fpage(Kernel_user_pages, Page_order + 1, Q7_FPAGE_RWX));
  l.text("unmap=").hex(r).text(" read=").hex(probe_read(Kernel_user_pages))
   .text(" ").hex(probe_read(Syscall_page));
}

void unmap_own_utcb_page(Line &l)
{
  Mword const r = unmap_own(q7_mem_fpage(utcb_address(), Page_order, Q7_FPAGE_RWX));
  l.text("unmap=").hex(r).text(" read=").hex(probe_read(utcb_address()));
}

// A thread never bound to a task has no user space: it cannot be started
// to run at user level on the kernel's page directory, here at the kernel's
// entry. Placed on a CPU, it stays dead.
void unbound_thread_started(Line &l)
{
  create(Bound_thread, Proto_thread);
  Mword const regs[3] = { 1, Kernel_image + 0x5000, utcb_address() };
  Mword const ex = call(Bound_thread, message(Proto_thread, regs, 3)).tag;
  Mword const run[5] = { 1, 0, 1, 5, 0 };
  Mword const item[2] = { Q7_ITEM_MAP, cap_fpage(Bound_thread) };
  Mword const placed = call(Scheduler, message(Proto_scheduler, run, 5, item, 1)).tag;
  Ipc const slept = invoke(Sleep, 0, 0, q7_timeout(0, q7_timeout_rel_us(5000)));
  l.text("ex_regs=").hex(ex).text(" run=").hex(placed).text(" slept=").hex(slept.error);
  unmap_own(cap_fpage(Bound_thread));
}

Row const rows[] = {
  { "utcb in the kernel image", utcb_in_the_kernel },
  { "utcb at the syscall page", utcb_at_the_syscall_page },
  { "utcb at the host page", utcb_at_the_host_page },
  { "utcb past the area end", utcb_past_the_area_end },
  { "utcb unaligned", utcb_unaligned },
  { "unbound thread started", unbound_thread_started },
  { "task area at the kernel image address", task_area_in_the_kernel },
  { "task area at the kernel user pages", task_area_at_the_kernel_user_pages },
  { "task area over the top", task_area_over_the_top },
  { "vcpu state in the kernel image", vcpu_state_in_the_kernel },
  { "cache ops over the kernel image", cache_ops_over_the_kernel },
  { "cache ops over kernel ram", cache_ops_over_kernel_ram },
  { "cache ops over the host page", cache_ops_over_the_host_page },
  { "cache ops over everything", cache_ops_over_everything },
  { "absolute timeout past the buffers", abs_timeout_past_the_buffers },
  { "log length past the message", log_length_past_the_message },
  { "unmap of the kernel user pages", unmap_kernel_user_pages },
  { "unmap of the own utcb page", unmap_own_utcb_page },
};

}

Rows kernel_memory_rows() { return { rows, sizeof(rows) / sizeof(rows[0]) }; }

}
