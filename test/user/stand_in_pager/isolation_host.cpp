#include "isolation_host.h"

#include "isolation/host_protocol.h"
#include "object_calls.h"
#include "q7/fpage.h"
#include "q7/syscall.h"
#include "stand_in_io.h"

using namespace Isolation;

namespace Stand_in {

namespace {

enum : Mword
{
  Log = 5,
  Victim_gate = 0x60,
  Victim_task = 0x61,
  Victim_thread = 0x62,
  Victim_irq = 0x63,               // an IRQ sender bound to a pin of the interrupt controller
  Pin_probe = 0x64,
  Icu = 6,
  Icu_bind = 0,
  Received = 0x70,                 // where a capability sent to the host lands
  Victim_label = 0x7770,
  Victim_utcb_area = 0x10000000,
  Victim_page = 0x20000000,        // where the secret page is in the victim task
  Window = 0x70000000,             // where memory sent to the host would land
  Window_order = 20,
  Page_order = 12,
  Page_mask = ~Mword(0xfff),
  Br0 = 0x100 / sizeof(Mword),
  Br0_cap_list_at_br3 = 2 << 10,   // memory and I/O buffers from BR1, capabilities from BR3
  Buf_map = 0x8,
  Buf_one_slot_local = 0xe,        // one slot; a gate of the sender's may come as its label
  Exc_words = 22,
  Exc_r0 = 2,
  Exc_pc = 18,
  Arm_insn = 4,
  Wait_any = Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT,
  Reply_and_wait = Q7_CAP_SEL_REPLY | Q7_CAP_SEL_SEND | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT,
  Secret_words = 1024,
};

enum : int
{
  Proto_irq = -1,
  Proto_irq_sender = -18,
  Proto_page_fault = -2,
  Proto_exception = -5,
  Proto_gate = -10,
  Proto_thread = -12,
  Refused = -22,
};

__attribute__((aligned(0x1000))) Mword secret[Secret_words];

// The receive buffers every wait offers: a memory window and one slot.
void offer_buffers()
{
  Mword *const mr = utcb();
  mr[Br0] = Br0_cap_list_at_br3;
  mr[Br0 + 1] = Buf_map;
  mr[Br0 + 2] = q7_mem_fpage(Window, Window_order, Q7_FPAGE_RWX);
  mr[Br0 + 3] = (Received << Q7_CAP_SEL_INDEX_SHIFT) | Buf_one_slot_local;
}

Mword slot_filled(Mword slot)
{
  Mword const words[2] = { 2, slot << Q7_CAP_SEL_INDEX_SHIFT };
  return q7_msgtag_label(call(Own_task, message(Proto_task, words, 2)));
}

// A controller request of opcode op for the victim's pin naming slot.
Mword pin_request(Mword op, Mword slot)
{
  Mword const words[2] = { op, Victim_gsi };
  Mword const item[2] = { Q7_ITEM_MAP, obj_fpage(slot) };
  return call(Icu, message(Proto_irq, words, 2, item, 1));
}

// Whether the victim's pin is still taken: a probe's bind to it is refused.
Mword pin_kept()
{
  create(Root_factory, Pin_probe, Proto_irq_sender);
  Mword const probe = pin_request(Icu_bind, Pin_probe);
  drop(Pin_probe);
  return q7_msgtag_label(probe) < 0;
}

bool secret_kept()
{
  for (Mword i = 0; i < Secret_words; ++i)
    if (secret[i] != Secret_pattern + i)
      return false;
  return true;
}

void make_victims()
{
  for (Mword i = 0; i < Secret_words; ++i)
    secret[i] = Secret_pattern + i;
  create(Root_factory, Victim_gate, Proto_gate, 0, Victim_label, 3, Own_thread);
  create(Root_factory, Victim_task, Proto_task, 0, q7_mem_fpage(Victim_utcb_area, Page_order, 0), 3);
  create(Root_factory, Victim_thread, Proto_thread);
  create(Root_factory, Victim_irq, Proto_irq_sender);
  pin_request(Icu_bind, Victim_irq);
  Mword const words[3] = { 0, Victim_page, q7_mem_fpage(Mword(secret), Page_order, Q7_FPAGE_RWX) };
  Mword const items[2] = { Q7_ITEM_MAP, obj_fpage(Own_task) };
  Line().text("stand-in: isolation victims made, secret mapped tag=")
        .hex(call(Victim_task, message(Proto_task, words, 3, items, 1)));
}

// The answer to a request of the suite; the reply's tag.
Mword answer(Mword tag, Mword label)
{
  Mword *const mr = utcb();
  switch (mr[0])
    {
    case Op_info:
      mr[Info_secret] = Mword(secret);
      mr[Info_gate] = Victim_gate;
      mr[Info_task] = Victim_task;
      mr[Info_thread] = Victim_thread;
      mr[Info_label] = Victim_label;
      return q7_msgtag(0, Info_words, 0, 0);
    case Op_check:
      {
        Mword const kept = secret_kept();
        Mword const objects = slot_filled(Victim_gate) + slot_filled(Victim_task)
                              + slot_filled(Victim_thread) + slot_filled(Victim_irq) + pin_kept();
        mr[0] = kept;
        mr[1] = objects;
        return q7_msgtag(0, 2, 0, 0);
      }
    case Op_echo:
      {
        Mword const item = q7_msgtag_items(tag) ? mr[q7_msgtag_words(tag)] : 0;
        Mword const got = slot_filled(Received);
        if (got)
          drop(Received);
        mr[0] = label;
        mr[1] = tag;
        mr[2] = item;
        mr[3] = got;
        return q7_msgtag(0, 4, 0, 0);
      }
    case Op_give:
      mr[0] = Q7_ITEM_MAP;
      mr[1] = obj_fpage(Log);
      return q7_msgtag(0, 0, 1, 0);
    default:
      return q7_msgtag(Refused, 0, 0, 0);
    }
}

// The pages of the root task's image are mapped one to one; any other
// fault is refused, and becomes an exception.
Mword page_fault()
{
  Mword *const mr = utcb();
  Mword const page = mr[0] & Page_mask;
  if (page < Client_start || page >= Client_end)
    return q7_msgtag(Refused, 0, 0, 0);
  mr[0] = page | Q7_ITEM_MAP;
  mr[1] = q7_mem_fpage(page, Page_order, Q7_FPAGE_RWX);
  return q7_msgtag(0, 0, 1, 0);
}

// The faulting instruction is skipped, with the marker in r0.
Mword exception()
{
  Mword *const mr = utcb();
  mr[Exc_r0] = Fault_marker;
  mr[Exc_pc] += Arm_insn;
  return q7_msgtag(0, Exc_words, 0, 0);
}

}

void host_isolation()
{
  make_victims();
  Mword label;
  offer_buffers();
  Mword tag = invoke(Wait_any, 0, &label);
  for (;;)
    {
      Mword reply;
      if (q7_msgtag_has_error(tag))
        {
          offer_buffers();
          tag = invoke(Wait_any, 0, &label);
          continue;
        }
      int const proto = q7_msgtag_label(tag);
      if (proto == Proto_page_fault)
        reply = page_fault();
      else if (proto == Proto_exception)
        reply = exception();
      else if (proto == Proto_host)
        reply = answer(tag, label);
      else
        reply = q7_msgtag(Refused, 0, 0, 0);
      offer_buffers();
      tag = invoke(Reply_and_wait, reply, &label);
    }
}

}
