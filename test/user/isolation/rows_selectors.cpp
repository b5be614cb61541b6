// The host's objects sit in its own slots; the same numbers in the root
// task's table are empty, and no selector reaches past the table.

#include "rows.h"

#include "q7/timeout.h"

namespace Isolation {

namespace {

enum : Mword
{
  Sweep_first = 0x40,          // above the suite's own objects
  Sweep_end = 0x400,
  Op_cap_info = 2,
  Op_ex_regs = 1,
  Last_index = Q7_CAP_SEL_INDEX_MAX,
  Zero_timeouts = (Mword(Q7_TIMEOUT_HALF_ZERO) << 16) | Q7_TIMEOUT_HALF_ZERO,
  New_object = 0x2e,
  Ctl_bind = 0x200000,
  Op_run_thread = 1,
  Op_bind = 0x10,
  Icu = 6,
  Icu_bind = 0,
  Icu_unbind = 1,
  Cpu_0 = 1,
  Prio = 5,
};

enum : int
{
  Proto_irq = -1,
  Proto_kobject = -10,
  Proto_irq_sender = -18,
};

void host_gate_slot(Line &l)
{
  outcome(l, call(host_info()[Info_gate], q7_msgtag(0, 0, 0, 0)));
}

void host_task_slot(Line &l)
{
  Mword const words[2] = { Op_cap_info, Own_task << Q7_CAP_SEL_INDEX_SHIFT };
  outcome(l, call(host_info()[Info_task], message(Proto_task, words, 2)));
}

void host_thread_slot(Line &l)
{
  Mword const words[3] = { Op_ex_regs, ~Mword(0), ~Mword(0) };
  outcome(l, call(host_info()[Info_thread], message(Proto_thread, words, 3)));
}

void host_thread_closed_receive(Line &l)
{
  outcome(l, invoke(q7_cap_sel(unsigned(host_info()[Info_thread]), Q7_CAP_SEL_RECV), 0, 0,
                    Zero_timeouts));
}

// Every slot from the sweep's first to its end: how many answered other
// than the first did, and the first's outcome.
void slot_sweep(Line &l)
{
  Ipc const first = call(Sweep_first, q7_msgtag(0, 0, 0, 0));
  Mword others = 0;
  for (Mword slot = Sweep_first + 1; slot < Sweep_end; ++slot)
    {
      Ipc const r = call(slot, q7_msgtag(0, 0, 0, 0));
      if (r.tag != first.tag || r.error != first.error)
        ++others;
    }
  outcome(l, first).text(" others=").dec(others);
}

void last_index(Line &l) { outcome(l, call(Last_index, q7_msgtag(0, 0, 0, 0))); }

void above_the_table(Line &l)
{
  outcome(l, invoke(Q7_CAP_SEL_LIMIT | Q7_CAP_OP_CALL, q7_msgtag(0, 0, 0, 0)));
}

void reply_without_a_caller(Line &l)
{
  outcome(l, invoke(Q7_CAP_SEL_REPLY | Q7_CAP_SEL_SEND, q7_msgtag(0, 0, 0, 0)));
}

// Requests to the suite's own objects whose capability item names one of
// the host's slot numbers: the item names nothing.
void gate_for_host_thread_slot(Line &l)
{
  l.text("create=").hex(create(New_object, Proto_gate, 0, 0x100, 3, host_info()[Info_thread]))
   .text(" landed=").dec(filled(New_object));
}

void thread_bound_to_host_task_slot(Line &l)
{
  create(New_object, Proto_thread);
  Mword const words[6] = { Ctl_bind, 0, 0, 0, 0, utcb_address() + 7 * Utcb_second };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(host_info()[Info_task]) };
  l.text("bind=").hex(call(New_object, message(Proto_thread, words, 6, items, 1)).tag);
  unmap_own(cap_fpage(New_object));
}

void run_of_host_thread_slot(Line &l)
{
  Mword const words[5] = { Op_run_thread, 0, Cpu_0, Prio, 0 };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(host_info()[Info_thread]) };
  l.text("run=").hex(call(Scheduler, message(Proto_scheduler, words, 5, items, 1)).tag);
}

void irq_bound_to_host_thread_slot(Line &l)
{
  create(New_object, Proto_irq_sender);
  Mword const words[2] = { Op_bind, 0x100 };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(host_info()[Info_thread]) };
  l.text("bind=").hex(call(New_object, message(Proto_kobject, words, 2, items, 1)).tag);
  unmap_own(cap_fpage(New_object));
}

// The host's IRQ sender holds a pin of the interrupt controller: an IRQ
// object of the suite's own neither takes it over nor unbinds it.
Mword icu_request(Mword op, Mword slot)
{
  Mword const words[2] = { op, Victim_gsi };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(slot) };
  return call(Icu, message(Proto_irq, words, 2, items, 1)).tag;
}

void bind_to_the_host_pin(Line &l)
{
  create(New_object, Proto_irq_sender);
  l.text("bind=").hex(icu_request(Icu_bind, New_object))
   .text(" unbind=").hex(icu_request(Icu_unbind, New_object));
  unmap_own(cap_fpage(New_object));
  ask_host(Op_check);
  l.text(" objects=").dec(utcb()[1]);
}

Row const rows[] = {
  { "host gate slot call", host_gate_slot },
  { "host task slot info", host_task_slot },
  { "host thread slot ex_regs", host_thread_slot },
  { "host thread slot receive", host_thread_closed_receive },
  { "slots 0x40-0x3ff", slot_sweep },
  { "last slot", last_index },
  { "selector above the table", above_the_table },
  { "reply without a caller", reply_without_a_caller },
  { "gate for the host thread slot", gate_for_host_thread_slot },
  { "thread bound to the host task slot", thread_bound_to_host_task_slot },
  { "run of the host thread slot", run_of_host_thread_slot },
  { "irq bound to the host thread slot", irq_bound_to_host_thread_slot },
  { "irq bound to the host pin", bind_to_the_host_pin },
};

}

Rows selector_rows() { return { rows, sizeof(rows) / sizeof(rows[0]) }; }

}
