// Copies of the suite's own capabilities, mapped into its own table with
// rights taken away: each refuses what the missing right allowed. Memory
// mapped read-only stays read-only, also when mapped on with all rights.

#include "rows.h"

namespace Isolation {

namespace {

enum : Mword
{
  Weak_task = 0x30,
  Weak_factory = 0x31,
  Weak_thread = 0x32,
  Weak_gate = 0x33,
  Weak_semaphore = 0x34,
  Gate = 0x35,
  Semaphore = 0x36,
  Probe_slot = 0x37,            // and the next
  Lent_gate = 0x39,
  Borrower = 0x3a,
  Borrower_utcb_area = 0x10000000,
  Delete_right = 0x8,
  Held_thread = 0x3b,
  Weak_held_thread = 0x3c,
  Held_utcb = 5 * 0x200,
  Op_ex_regs = 1,
  Op_modify_senders = 6,
  Op_vcpu_control = 7,
  Op_set_tpidruro = 16,
  Op_register_del_irq = 5,
  Op_vcpu_doorbell = 8,
  Op_run_thread = 1,
  Irq = 0x3d,
  Weak_irq = 0x3e,
  Weak_scheduler = 0x3f,
  Cpu_0 = 1,
  Run_prio = 5,
  Keep = ~Mword(0),
  Right_0 = 0x1,
  Right_1 = 0x2,
  Cap_right = 0x4,
  Gate_control = 0x20,         // travels in the control word
  Alias = 0x30100000,
  Alias_of_alias = 0x30200000,
  Page_order = 12,
  Ctl_pager = 0x10000,
  Op_unmap = 1,
  Op_bind = 0x10,
  Down = 0,
  Unmap_self = 1u << 31,
  Pattern = 0x0b5e55ed,
};

enum : int { Proto_kobject = -10, Proto_irq_sender = -18 };

__attribute__((aligned(0x1000))) Mword page[Page / sizeof(Mword)];

// Maps own slot into to with only rights (and the control word's extra
// rights) left.
Mword weaken(Mword slot, Mword to, Mword rights, Mword extra = 0)
{
  Mword const words[3] = { 0, (to << Q7_CAP_SEL_INDEX_SHIFT) | extra, cap_fpage(slot, rights) };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(Own_task) };
  return call(Own_task, message(Proto_task, words, 3, items, 1)).tag;
}

void task_without_map_right_maps(Line &l)
{
  weaken(Own_task, Weak_task, Cap_right | Right_1);
  l.text("map=").hex(map_own(Weak_task, Probe_slot << Q7_CAP_SEL_INDEX_SHIFT, cap_fpage(Log)))
   .text(" landed=").dec(filled(Probe_slot))
   .text(" as source=").hex(map_own(Own_task, Probe_slot << Q7_CAP_SEL_INDEX_SHIFT, cap_fpage(Log),
                                     Weak_task));
}

void task_without_map_right_unmaps(Line &l)
{
  Mword const words[3] = { Op_unmap, Unmap_self, cap_fpage(Log) };
  l.text("unmap=").hex(call(Weak_task, message(Proto_task, words, 3)).tag)
   .text(" log kept=").dec(filled(Log));
}

void factory_without_create_right(Line &l)
{
  weaken(Factory, Weak_factory, Cap_right | Right_0);
  l.text("create=").hex(create(Probe_slot, Proto_gate, 0, 0, 1, 0, Weak_factory))
   .text(" landed=").dec(filled(Probe_slot));
}

void thread_without_control_right(Line &l)
{
  weaken(Own_thread, Weak_thread, Cap_right | Right_0);
  Mword const words[6] = { Ctl_pager, Log << Q7_CAP_SEL_INDEX_SHIFT, 0, 0, 0, 0 };
  l.text("control=").hex(call(Weak_thread, message(Proto_thread, words, 6)).tag);
}

// A thread of the own task, bound but never run, and a copy of its
// capability without the control right: every opcode that changes the
// thread is refused through the copy.
void weak_thread_request(Line &l, Mword const *words, unsigned n)
{
  if (!filled(Weak_held_thread))
    {
      make_thread(Held_thread, utcb_address() + Held_utcb);
      weaken(Held_thread, Weak_held_thread, Cap_right | Right_0);
    }
  l.text("tag=").hex(call(Weak_held_thread, message(Proto_thread, words, n)).tag);
}

void weak_thread_ex_regs(Line &l)
{
  Mword const words[3] = { Op_ex_regs, Mword(page), Keep };
  weak_thread_request(l, words, 3);
}

void weak_thread_modify_senders(Line &l)
{
  Mword const words[5] = { Op_modify_senders, 0, 0, 0, Right_1 };
  weak_thread_request(l, words, 5);
}

void weak_thread_set_tpidruro(Line &l)
{
  Mword const words[2] = { Op_set_tpidruro, Pattern };
  weak_thread_request(l, words, 2);
}

// An IRQ object for a slot of a thread (its deletion IRQ, its doorbell) and
// a copy of it without the attach right.
void make_irqs()
{
  if (filled(Weak_irq))
    return;
  create(Irq, Proto_irq_sender);
  weaken(Irq, Weak_irq, Cap_right | Right_1);
}

// A request to thread whose one item names irq.
Mword slot_request(Mword thread, Mword op, Mword irq)
{
  make_irqs();
  Mword const words[1] = { op };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(irq) };
  return call(thread, message(Proto_thread, words, 1, items, 1)).tag;
}

void weak_thread_deletion_irq(Line &l)
{
  Mword const words[1] = { Op_register_del_irq };
  weak_thread_request(l, words, 1);
  l.text(" with the irq=").hex(slot_request(Weak_held_thread, Op_register_del_irq, Irq));
}

void weak_thread_doorbell(Line &l)
{
  l.text("tag=").hex(slot_request(Weak_held_thread, Op_vcpu_doorbell, Irq));
}

// Requests whose first capability has every right and whose second lacks
// the one the request needs of it.
void deletion_irq_without_the_attach_right(Line &l)
{
  l.text("tag=").hex(slot_request(Held_thread, Op_register_del_irq, Weak_irq));
}

void doorbell_without_the_attach_right(Line &l)
{
  l.text("tag=").hex(slot_request(Held_thread, Op_vcpu_doorbell, Weak_irq));
}

void irq_bind_to_a_thread_without_the_bind_right(Line &l)
{
  make_irqs();
  Mword const words[2] = { Op_bind, 0x100 };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(Weak_thread) };
  l.text("bind=").hex(call(Irq, message(Proto_kobject, words, 2, items, 1)).tag);
}

void run_thread_of_a_thread_without_the_control_right(Line &l)
{
  Mword const words[5] = { Op_run_thread, 0, Cpu_0, Run_prio, 0 };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(Weak_held_thread) };
  l.text("run=").hex(call(Scheduler, message(Proto_scheduler, words, 5, items, 1)).tag);
}

// The scheduler's own capability without rights bit 1 moves no thread.
void scheduler_without_its_right(Line &l)
{
  weaken(Scheduler, Weak_scheduler, Cap_right | Right_0);
  Mword const words[5] = { Op_run_thread, 0, Cpu_0, Run_prio, 0 };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(Held_thread) };
  l.text("run=").hex(call(Weak_scheduler, message(Proto_scheduler, words, 5, items, 1)).tag);
  unmap_own(cap_fpage(Weak_scheduler));
  unmap_own(cap_fpage(Weak_irq));
  unmap_own(cap_fpage(Irq));
}

void weak_thread_vcpu_control(Line &l)
{
  Mword const words[2] = { Op_vcpu_control, utcb_address() + Held_utcb };
  weak_thread_request(l, words, 2);
  unmap_own(cap_fpage(Weak_held_thread));
  unmap_own(cap_fpage(Held_thread));
}

void thread_without_control_right_as_bind_target(Line &l)
{
  create(Gate, Proto_gate);
  Mword const words[2] = { Op_bind, 0 };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(Weak_thread) };
  l.text("bind=").hex(call(Gate, message(Proto_kobject, words, 2, items, 1)).tag);
}

void gate_without_bind_right(Line &l)
{
  weaken(Gate, Weak_gate, Cap_right | Right_0, Gate_control);
  Mword const words[2] = { Op_bind, 0 };
  Mword const items[2] = { Q7_ITEM_MAP, cap_fpage(Own_thread) };
  l.text("bind=").hex(call(Weak_gate, message(Proto_kobject, words, 2, items, 1)).tag);
}

void semaphore_without_down_right(Line &l)
{
  create(Semaphore, Proto_semaphore);
  weaken(Semaphore, Weak_semaphore, Cap_right | Right_0);
  utcb()[0] = Down;
  l.text("down=").hex(call(Weak_semaphore, q7_msgtag(Proto_semaphore, 1, 0, 0)).tag);
}

// A map request without the capability right maps nothing; a copy of the
// factory without its create right, mapped on with all rights, still
// lacks it.
void map_without_the_capability_right(Line &l)
{
  weaken(Log, Probe_slot, Right_0 | Right_1);
  l.text("landed=").dec(filled(Probe_slot));
}

void weak_factory_mapped_on_with_all_rights(Line &l)
{
  l.text("map=").hex(weaken(Weak_factory, Probe_slot, Q7_FPAGE_RIGHTS_MASK))
   .text(" create=").hex(create(Probe_slot + 1, Proto_gate, 0, 0, 1, 0, Probe_slot))
   .text(" landed=").dec(filled(Probe_slot + 1));
  unmap_own(cap_fpage(Probe_slot));
}

// A gate of the own table mapped into another task with rights, which is
// then deleted: whether the own capability is still there.
Mword lent_gate_kept(Mword rights)
{
  create(Lent_gate, Proto_gate);
  create(Borrower, Proto_task, 0, q7_mem_fpage(Borrower_utcb_area, Page_order, 0), 3);
  map_own(Borrower, Lent_gate << Q7_CAP_SEL_INDEX_SHIFT, cap_fpage(Lent_gate, rights));
  unmap_own(cap_fpage(Borrower));
  Mword const kept = filled(Lent_gate);
  unmap_own(cap_fpage(Lent_gate));
  return kept;
}

// A task's end removes its capabilities; one with the delete right takes
// every capability of its object with it, one without leaves the others.
void deleted_task_with_the_delete_right(Line &l)
{
  l.text("kept=").dec(lent_gate_kept(Q7_FPAGE_RIGHTS_MASK));
}

void deleted_task_without_the_delete_right(Line &l)
{
  l.text("kept=").dec(lent_gate_kept(Q7_FPAGE_RIGHTS_MASK & ~Mword(Delete_right)));
}

// The own page mapped read-only at an alias: a read sees the page, a write
// faults and the page keeps its word.
void read_only_alias(Line &l)
{
  page[0] = Pattern;
  Mword const map = map_own(Own_task, Alias, q7_mem_fpage(Mword(page), Page_order, Q7_FPAGE_RWX & ~2u));
  Mword const read = probe_read(Alias);
  Mword const write = probe_write(Alias, ~Mword(Pattern));
  l.text("map=").hex(map).text(" read=").hex(read).text(" write=").hex(write)
   .text(" kept=").dec(page[0] == Pattern);
}

void read_only_alias_mapped_on_with_all_rights(Line &l)
{
  Mword const map = map_own(Own_task, Alias_of_alias, q7_mem_fpage(Alias, Page_order, Q7_FPAGE_RWX));
  Mword const read = probe_read(Alias_of_alias);
  Mword const write = probe_write(Alias_of_alias, ~Mword(Pattern));
  l.text("map=").hex(map).text(" read=").hex(read).text(" write=").hex(write)
   .text(" kept=").dec(page[0] == Pattern);
}

Row const rows[] = {
  { "task without the map right maps", task_without_map_right_maps },
  { "task without the map right unmaps", task_without_map_right_unmaps },
  { "factory without the create right", factory_without_create_right },
  { "thread without the control right", thread_without_control_right },
  { "thread without the control right ex_regs", weak_thread_ex_regs },
  { "thread without the control right modify senders", weak_thread_modify_senders },
  { "thread without the control right sets tpidruro", weak_thread_set_tpidruro },
  { "thread without the control right registers a deletion irq", weak_thread_deletion_irq },
  { "thread without the control right binds a doorbell", weak_thread_doorbell },
  { "deletion irq without the attach right", deletion_irq_without_the_attach_right },
  { "doorbell without the attach right", doorbell_without_the_attach_right },
  { "irq bound to a thread without the bind right", irq_bind_to_a_thread_without_the_bind_right },
  { "run thread of a thread without the control right", run_thread_of_a_thread_without_the_control_right },
  { "scheduler without its right runs a thread", scheduler_without_its_right },
  { "thread without the control right vcpu control", weak_thread_vcpu_control },
  { "thread without the bind right as a gate's thread", thread_without_control_right_as_bind_target },
  { "gate without the bind right", gate_without_bind_right },
  { "semaphore without the down right", semaphore_without_down_right },
  { "map without the capability right", map_without_the_capability_right },
  { "weak factory mapped on with all rights", weak_factory_mapped_on_with_all_rights },
  { "deleted task with the delete right", deleted_task_with_the_delete_right },
  { "deleted task without the delete right", deleted_task_without_the_delete_right },
  { "read-only alias", read_only_alias },
  { "read-only alias mapped on with all rights", read_only_alias_mapped_on_with_all_rights },
};

}

Rows rights_rows() { return { rows, sizeof(rows) / sizeof(rows[0]) }; }

}
