// Map items and the task protocol name flexpages in the sender's own
// spaces: what the root task does not have, it can neither send, grant nor
// map to itself, and its unmap takes nothing from the host. A gate's label
// is the gate's, whatever the caller puts in its label register.

#include "rows.h"

namespace Isolation {

namespace {

enum : Mword
{
  Own_gate = 0x22,
  Landing_slot = 0x50,
  Landing = 0x30000000,        // no page of the own task
  Kernel_image = 0xf0000000,
  Kernel_user_pages = 0xffffe000,
  Grant = 0x2,                 // control word: the sender loses what it sends
  Page_order = 12,
  Block_order = 21,
  Mib_order = 20,
  Slots_16 = 4,
  Cap_list_at_br1 = 0 << 10,
  Buf_one_slot_in_task = 0xb,  // one slot, in the task the next word names
  Gate_label_bits = 3,
};

// Sends item (control word and flexpage) to the host, which says what
// arrived: the label, the tag, the delivered item word and whether a
// capability landed in its slot.
void echo(Line &l, Mword ctl, Mword fpage, Mword label = 0)
{
  Mword const words[1] = { Op_echo };
  Mword const items[2] = { ctl, fpage };
  Ipc const r = invoke(q7_cap_sel(Pager, Q7_CAP_OP_CALL), message(Proto_host, words, 1, items, 1),
                       label);
  if (q7_msgtag_has_error(r.tag))
    {
      outcome(l, r);
      return;
    }
  Mword const *mr = utcb();
  l.text("label=").hex(mr[0]).text(" item=").hex(mr[2]).text(" cap=").dec(mr[3]);
}

Mword secret() { return host_info()[Info_secret]; }

void cap_item_of_host_gate_slot(Line &l)
{
  echo(l, Q7_ITEM_MAP, cap_fpage(host_info()[Info_gate]));
}

void mem_item_of_host_secret(Line &l)
{
  echo(l, Q7_ITEM_MAP, q7_mem_fpage(secret(), Page_order, Q7_FPAGE_RWX));
}

void grant_of_host_secret(Line &l)
{
  echo(l, Mword(Q7_ITEM_MAP) | Grant, q7_mem_fpage(secret(), Page_order, Q7_FPAGE_RWX));
}

void mem_item_of_kernel_image(Line &l)
{
  echo(l, Q7_ITEM_MAP, q7_mem_fpage(Kernel_image, Mib_order, Q7_FPAGE_RWX));
}

void mem_item_of_own_utcb_page(Line &l)
{
  echo(l, Q7_ITEM_MAP, q7_mem_fpage(utcb_address(), Page_order, Q7_FPAGE_RWX));
}

void mem_item_of_kernel_user_pages(Line &l)
{
  echo(l, Q7_ITEM_MAP, q7_mem_fpage(Kernel_user_pages, Page_order + 1, Q7_FPAGE_RWX));
}

// The host's log comes into a buffer that names, as the task to map into,
// a slot that holds no task of the root task's.
void receive_into(Line &l, Mword task_slot)
{
  Mword *const mr = utcb();
  mr[0] = Op_give;
  mr[Br0] = Cap_list_at_br1;
  mr[Br0 + 1] = (Landing_slot << Q7_CAP_SEL_INDEX_SHIFT) | Buf_one_slot_in_task;
  mr[Br0 + 2] = task_slot << Q7_CAP_SEL_INDEX_SHIFT;
  outcome(l, call(Pager, q7_msgtag(Proto_host, 1, 0, 0))).text(" landed=").dec(filled(Landing_slot));
}

void buffer_names_host_task_slot(Line &l) { receive_into(l, host_info()[Info_task]); }
void buffer_names_a_log(Line &l) { receive_into(l, Log); }

void task_map_of_host_secret(Line &l)
{
  l.text("map=").hex(map_own(Own_task, Landing, q7_mem_fpage(secret(), Page_order, Q7_FPAGE_RWX)))
   .text(" read=").hex(probe_read(Landing));
}

void task_map_of_kernel_image(Line &l)
{
  l.text("map=").hex(map_own(Own_task, Landing, q7_mem_fpage(Kernel_image, Mib_order, Q7_FPAGE_RWX)))
   .text(" read=").hex(probe_read(Landing));
}

// Kernel memory the own task sees: its UTCB page and the kernel's pages at
// the top. They are the kernel's, not the task's to map on.
void task_map_of_own_utcb_page(Line &l)
{
  l.text("map=").hex(map_own(Own_task, Landing, q7_mem_fpage(utcb_address(), Page_order, Q7_FPAGE_RWX)))
   .text(" read=").hex(probe_read(Landing));
}

void task_map_of_kernel_user_pages(Line &l)
{
  l.text("map=").hex(map_own(Own_task, Landing, q7_mem_fpage(Kernel_user_pages, Page_order + 1,
                                                               Q7_FPAGE_RWX)))
   .text(" read=").hex(probe_read(Landing)).text(" ").hex(probe_read(Landing + Mword(Page)));
}

void task_map_of_host_gate_slot(Line &l)
{
  l.text("map=").hex(map_own(Own_task, Landing_slot << Q7_CAP_SEL_INDEX_SHIFT,
                             cap_fpage(host_info()[Info_gate])))
   .text(" landed=").dec(filled(Landing_slot));
}

void task_map_from_host_task_slot(Line &l)
{
  l.text("map=").hex(map_own(Own_task, Landing, q7_mem_fpage(secret(), Page_order, Q7_FPAGE_RWX),
                             host_info()[Info_task]));
}

// Unmaps the host's addresses and slot numbers from the own task; the host
// still has its page and every object.
void unmap_of_host_addresses(Line &l)
{
  Mword const mem = unmap_own(q7_mem_fpage(secret(), Block_order, Q7_FPAGE_RWX));
  Mword const caps = unmap_own(q7_obj_fpage(host_info()[Info_gate] << Q7_CAP_SEL_INDEX_SHIFT, 0xf)
                               | (Slots_16 << Q7_FPAGE_ORDER_SHIFT));
  Ipc const r = ask_host(Op_check);
  l.text("unmap=").hex(mem).text(" ").hex(caps).text(" check=").hex(r.tag)
   .text(" secret kept=").dec(utcb()[0]).text(" objects=").dec(utcb()[1]);
}

void forged_label(Line &l)
{
  Mword const words[1] = { Op_echo };
  Ipc const r = invoke(q7_cap_sel(Pager, Q7_CAP_OP_CALL), message(Proto_host, words, 1),
                       host_info()[Info_label] | Gate_label_bits);
  outcome(l, r).text(" label=").hex(utcb()[0]);
}

// A gate of the own task that bears the host's gate label, sent to a host
// buffer that takes gates of its own thread as labels: it arrives as a
// capability like any other.
void own_gate_with_host_label(Line &l)
{
  Mword const made = create(Own_gate, Proto_gate, 0, host_info()[Info_label], 3, Own_thread);
  l.text("made=").hex(made).text(" ");
  echo(l, Q7_ITEM_MAP, cap_fpage(Own_gate));
  unmap_own(cap_fpage(Own_gate));
}

// The label's two low bits are where a server finds the client's rights:
// a gate whose label would fill them is refused.
void own_gate_with_rights_bits_in_its_label(Line &l)
{
  l.text("made=").hex(create(Own_gate, Proto_gate, 0, host_info()[Info_label] | Gate_label_bits, 3,
                             Own_thread))
   .text(" landed=").dec(filled(Own_gate));
}

void sixty_three_words_and_an_item(Line &l)
{
  Mword *const mr = utcb();
  mr[0] = Op_echo;
  outcome(l, call(Pager, q7_msgtag(Proto_host, 63, 1, 0)));
}

Row const rows[] = {
  { "cap item of the host gate slot", cap_item_of_host_gate_slot },
  { "mem item of the host page", mem_item_of_host_secret },
  { "grant of the host page", grant_of_host_secret },
  { "mem item of the kernel image", mem_item_of_kernel_image },
  { "mem item of the own utcb page", mem_item_of_own_utcb_page },
  { "mem item of the kernel user pages", mem_item_of_kernel_user_pages },
  { "buffer task is the host task slot", buffer_names_host_task_slot },
  { "buffer task is a log", buffer_names_a_log },
  { "task map of the host page", task_map_of_host_secret },
  { "task map of the kernel image", task_map_of_kernel_image },
  { "task map of the own utcb page", task_map_of_own_utcb_page },
  { "task map of the kernel user pages", task_map_of_kernel_user_pages },
  { "task map of the host gate slot", task_map_of_host_gate_slot },
  { "task map from the host task slot", task_map_from_host_task_slot },
  { "unmap of the host page and slots", unmap_of_host_addresses },
  { "forged label through the pager gate", forged_label },
  { "own gate with the host gate label", own_gate_with_host_label },
  { "own gate with rights bits in its label", own_gate_with_rights_bits_in_its_label },
  { "63 words and an item", sixty_three_words_and_an_item },
};

}

Rows item_rows() { return { rows, sizeof(rows) / sizeof(rows[0]) }; }

}
