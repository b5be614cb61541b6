/*
 * Turns each driver request into a message in the calling thread's UTCB, sends it with one system
 * call and judges the outcome by the reply tag. The UTCB is shared by all requests, so a message
 * must be sent before the next is built, and reply words must be read before another call. Memory
 * figures and the counter bypass messages and are read directly.
 */
#include "driver_calls.h"

#include "kern/test_debug_svc.h"
#include "q7/cap_sel.h"
#include "q7/fpage.h"
#include "q7/msgtag.h"
#include "q7/timeout.h"
#include "sys.h"

namespace Stress {

namespace {

enum : Mword
{
  Br0 = 0x100 / sizeof(Mword),
  Buf_one_word = 0xa,          // a capability buffer whose word is the flexpage
  Item_map = 1,
  Bind_task = 0x200000,
  Ex_regs = 1,
  Cap_info = 2,
  Sched_info = 0,
  Run_thread = 1,
  Quantum_us = 1000,
  Unmap_self_and_delete = 0xc0000000,
};

Mword object(Mword slot) { return q7_obj_fpage(slot << Q7_CAP_SEL_INDEX_SHIFT, 0xf); }

// MR0 on: the words, then one item naming item_slot unless it is 0; the tag.
Mword message(int label, Mword const *words, unsigned n, Mword item_slot = 0)
{
  Mword *const mr = utcb();
  for (unsigned i = 0; i < n; ++i)
    mr[i] = words[i];
  mr[n] = Item_map;
  mr[n + 1] = object(item_slot);
  return q7_msgtag(label, n, item_slot ? 1 : 0, 0);
}

Mword call(Mword slot, Mword tag)
{
  return sys(tag, q7_cap_sel(slot, Q7_CAP_OP_CALL), 0, 0).tag;
}

// Whether the own slot holds no capability (any more).
bool slot_empty(Mword slot)
{
  Mword const words[2] = { Cap_info, slot << Q7_CAP_SEL_INDEX_SHIFT };
  Mword const reply = call(Own_task, message(Proto_task, words, 2));
  return !q7_msgtag_has_error(reply) && q7_msgtag_label(reply) == 0;
}

}

bool create(Mword factory, Mword slot, int kind, Mword w1, Mword w2, unsigned n, Mword item_slot)
{
  Mword const words[3] = { Mword(kind), w1, w2 };
  Mword const tag = message(Proto_factory, words, n, item_slot);
  // The receive buffer names the slot for the new object, so it must be set before the call.
  utcb()[Br0] = 0;
  utcb()[Br0 + 1] = (slot << Q7_CAP_SEL_INDEX_SHIFT) | Buf_one_word;
  Mword const reply = call(factory, tag);
  return !q7_msgtag_has_error(reply) && q7_msgtag_label(reply) == 0 && q7_msgtag_items(reply) == 1;
}

Mword map_into(Mword task, Mword base, Mword fpage)
{
  Mword const words[3] = { 0, base, fpage };
  return call(task, message(Proto_task, words, 3, Own_task));
}

bool start_thread(Mword thread, Mword task, Mword utcb_at, Mword ip, Mword sp, Mword prio,
                  unsigned cpu)
{
  Mword const bind[6] = { Bind_task, 0, 0, 0, 0, utcb_at };
  // Success is the whole tag being 3: label 0, three words, no items or flags.
  if (call(thread, message(Proto_thread, bind, 6, task)) != 3)
    return false;
  Mword const start[3] = { Ex_regs, ip, sp };
  if (call(thread, message(Proto_thread, start, 3)) != 3)
    return false;
  // Placement comes last, since the thread may run at once and needs its task, ip and sp by then.
  return set_prio(thread, prio, cpu) == 0;
}

Start start_beside_hostiles(bool racing, Mword thread, Mword task, Mword utcb_at, Mword ip, Mword sp,
                            Mword prio, unsigned cpu)
{
  if (start_thread(thread, task, utcb_at, ip, sp, prio, cpu))
    return Start::Started;
  // The slots are probed only after a failure while racing.
  return racing && (slot_empty(thread) || slot_empty(task)) ? Start::Objects_gone : Start::Failed;
}

void sleep_ms(Mword ms)
{
  enum : Mword { Exponent_ms = 10 };          // 2^10 us, about a millisecond
  // The wait is ms times 1024 us: 200 gives 204.8 ms.
  sys(0, Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV,
      q7_timeout(Q7_TIMEOUT_HALF_NEVER, Mword(Exponent_ms << Q7_TIMEOUT_EXP_SHIFT) | ms), 0);
}

Mword set_prio(Mword thread, Mword prio, unsigned cpu)
{
  // The CPU becomes a one-bit mask: cpu 1 gives 2.
  Mword const run[5] = { Run_thread, 0, Mword(1) << cpu, prio, Quantum_us };
  return call(Scheduler, message(Proto_scheduler, run, 5, thread));
}

unsigned online_cpus()
{
  Mword const info[2] = { Sched_info, 0 };
  call(Scheduler, message(Proto_scheduler, info, 2));
  unsigned n = 0;
  // Each step clears the lowest set bit: 0b101, 0b100, 0 counts two.
  for (Mword map = utcb()[0]; map; map &= map - 1)
    ++n;
  return n;
}

Mword delete_all(Mword slot, Mword order)
{
  // Slot 0x100 with order 8 covers slots 0x100 to 0x1ff.
  Mword const words[3] = { 1, Unmap_self_and_delete,
                           object(slot) | (order << Q7_FPAGE_ORDER_SHIFT) };
  return call(Own_task, message(Proto_task, words, 3));
}

Mword kernel_memory_free()
{
  register Mword r0 asm("r0");
  asm volatile("svc %[nr]" : "=r"(r0) : [nr] "i"(TEST_SVC_KMEM_REAPED) : "memory");
  return r0;
}

Mword dying_threads()
{
  register Mword r0 asm("r0");
  asm volatile("svc %[nr]" : "=r"(r0) : [nr] "i"(TEST_SVC_DYING) : "memory");
  return r0;
}

unsigned long long counter()
{
  unsigned long long c;
  // The isb keeps the counter from being read ahead of earlier instructions.
  asm volatile("isb\n\tmrrc p15, 1, %Q0, %R0, c14" : "=r"(c));
  return c;
}

}
