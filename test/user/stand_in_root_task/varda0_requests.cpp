// Requests of the stand-in root task to the root pager varda0 through its
// pager gate: free blocks of several orders, touched at both ends; a
// device's registers as I/O memory; the requests varda0 refuses, each with
// its code; then varda0's dump of its maps. And the benchmark figure of a
// page fault varda0 serves.

#include "varda0_requests.h"

#include "invoke.h"
#include "kern/test_debug_svc.h"

namespace Stand_in {

namespace {

enum : Mword
{
  Pager = 4,
  Br0_word = 0x100 / sizeof(Mword),
  Rcv_buffer = 0x8,                  // a memory receive window follows
  Rcv_everything = (32 << 6) | 0x10, // the whole address space, one to one
  Op_word = 0xffffff00,
  Map_ram = 0x60,
  Map_io = 0x70,
  Map_any = 0x90,
  Map_kip = 0xa0,
  Dump = 0xc0,
  Order_shift = 6,
  Map_reply = 0x40,                  // label 0, one item
  Uart2 = 0x021e8000,                // a device the kernel does not drive
  Uart_uts = 0xb4,
  Varda0_image = 0x80200000,
  Outside_ram = 0x90000000,          // on a board of 128 MiB
  Pattern = 0x5a5a0000,
  New_gate = 0x20,                   // a free slot of the root task
  Rcv_cap = 0xa,                     // receive buffer: one capability
};

enum : int { Proto_factory = -15 };

Mword fpage(Mword addr, Mword order) { return addr | order << Order_shift; }

// One request with label proto; the map item lands one to one.
Mword ask(Mword w0, Mword w1, int proto = -6)
{
  Mword *const u = utcb();
  u[0] = w0;
  u[1] = w1;
  u[Br0_word] = 0;
  u[Br0_word + 1] = Rcv_buffer;
  u[Br0_word + 2] = Rcv_everything;
  u[Br0_word + 3] = 0;
  return invoke(Pager, q7_msgtag(proto, 2, 0, 0));
}

void any_block(Mword order)
{
  Mword const tag = ask(Op_word | Map_any, fpage(0, order));
  Mword const block = utcb()[0] & ~Mword(0xfff);
  bool kept = false;
  if (tag == Map_reply)
    {
      auto first = reinterpret_cast<Mword volatile *>(block);
      auto last = reinterpret_cast<Mword volatile *>(block + (Mword(1) << order) - sizeof(Mword));
      *first = Pattern + order;
      *last = Pattern + order + 1;
      kept = *first == Pattern + order && *last == Pattern + order + 1;
    }
  Line().text("root task: varda0 order ").dec(order).text(" tag=").hex(tag).text(" block=").hex(block)
        .text(" kept=").dec(kept);
}

void device()
{
  Mword const tag = ask(Op_word | Map_io, fpage(Uart2, 14));
  Mword const item = utcb()[0];
  Mword const uts = tag == Map_reply ? *reinterpret_cast<Mword volatile *>(Uart2 + Uart_uts) : 0;
  Line().text("root task: varda0 io tag=").hex(tag).text(" item=").hex(item).text(" uts=").hex(uts);
}

// A gate of its own from varda0 (a factory request on the pager gate),
// received into a free slot, and a block asked for through it: varda0
// counts it to the gate's owner.
void own_gate()
{
  Mword *const u = utcb();
  u[0] = Mword(-6);
  u[Br0_word] = 0;
  u[Br0_word + 1] = (New_gate << Q7_CAP_SEL_INDEX_SHIFT) | Rcv_cap;
  u[Br0_word + 2] = 0;
  Mword const created = invoke(Pager, q7_msgtag(Proto_factory, 1, 0, 0));
  u[0] = Op_word | Map_any;
  u[1] = fpage(0, 12);
  u[Br0_word + 1] = Rcv_buffer;
  u[Br0_word + 2] = Rcv_everything;
  u[Br0_word + 3] = 0;
  Mword const tag = invoke(New_gate, q7_msgtag(-6, 2, 0, 0));
  Line().text("root task: varda0 gate tag=").hex(created).text(" block tag=").hex(tag).text(" block=").hex(u[0] & ~Mword(0xfff));
}

void refused(char const *what, Mword w0, Mword w1, int proto = -6)
{
  Line().text("root task: varda0 refuses ").text(what).text(" tag=").hex(ask(w0, w1, proto));
}

}

void varda0_requests()
{
  static Mword const orders[] = { 12, 16, 21 };
  for (Mword order : orders)
    any_block(order);
  device();
  own_gate();
  refused("taken", Op_word | Map_ram, fpage(Varda0_image, 12));
  refused("outside-ram", Op_word | Map_ram, fpage(Outside_ram, 12));
  refused("bad-order", Op_word | Map_ram, fpage(0x80100000, 21));
  refused("label", 0, 0, -5);
  refused("opcode", 0xfffffe60, fpage(0x80100000, 12));
  Mword const kip = ask(Op_word | Map_kip, 0);
  Line().text("root task: varda0 kip tag=").hex(kip).text(" item=").hex(utcb()[0]);
  Line().text("root task: varda0 dump tag=").hex(ask(Op_word | Dump, 0));
}

}

namespace Stand_in {

namespace {

// A page nobody touched: its first load is a page fault varda0 serves.
__attribute__((aligned(0x1000))) Mword untouched_page[0x1000 / sizeof(Mword)];

// The instructions from the mark to the read, with or without a load from
// p in between.
Mword time_load(Mword const volatile *p, bool load)
{
  register Mword r0 asm("r0") = load;
  asm volatile("svc %[mark]\n\t"
               "cmp r0, #0\n\t"
               "ldrne r1, [%[p]]\n\t"
               "svc %[read]"
               : "+r"(r0)
               : [p] "r"(p), [mark] "i"(TEST_SVC_MARK), [read] "i"(TEST_SVC_READ)
               : "r1", "cc", "memory");
  return r0;
}

}

void varda0_fault_bench()
{
  Mword const without = time_load(untouched_page, false);
  Mword const with = time_load(untouched_page, true);
  Line().text("bench: varda0_page_fault_instructions ").dec(with - without);
}

}
