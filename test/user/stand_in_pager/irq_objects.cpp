#include "irq_objects.h"

#include "object_calls.h"
#include "q7/cap_sel.h"
#include "q7/msgtag.h"
#include "q7/timeout.h"
#include "stand_in_io.h"

namespace Stand_in {

namespace {

enum : Mword
{
  Sender = 0x50,
  Semaphore = 0x51,
  Key_sender = 0x52,
  Gate = 0x56,
  Gate_label = 0x40,
  Op_register_del_irq = 5,
  Log = 5,
  Icu = 6,
  Tick_gsi = 26,      // the kernel's own
  Gpt_gsi = 87,       // the first general-purpose timer, which the kernel leaves alone
  Key_label = 0x4b30,
  Icu_bind = 0,
  Icu_unbind = 1,
  Label = 0x1230,
  Error_word = 0x1ec / sizeof(Mword),
  Bind = 0x10,
  Detach = 1,
  Down = 0,
  // The timeout pair with a zero receive half (the program runs no
  // static constructors, so it is a constant).
  Zero_rcv = Q7_TIMEOUT_HALF_ZERO,
  Send = Q7_CAP_SEL_SEND,
  Receive = Q7_CAP_SEL_RECV,
  Open_wait_self = Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV | Q7_CAP_SEL_OPEN_WAIT,
  Sleep_self = Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV,
  Timed_wait_us = 20000,
  Counter_per_us = 62,         // the generic timer's 62.5 MHz, rounded down
};

enum : int
{
  Proto_irq = -1,
  Proto_kobject = -10,
  Proto_gate = -10,
  Proto_thread = -12,
  Proto_irq_sender = -18,
  Proto_semaphore = -20,
};

struct Result
{
  Mword tag;
  Mword label;
};

// One invocation of selector op on slot (the own thread with the self
// bit) with tag and the timeout pair.
Result invoke_as(Mword slot, Mword op, Mword tag, Mword timeouts = 0)
{
  Result r;
  Mword const sel = op & Q7_CAP_SEL_SELF ? op : q7_cap_sel(slot, op);
  r.tag = invoke(sel, tag, &r.label, timeouts);
  return r;
}

// A request of one or two words with label to slot, answered at once.
Mword request(Mword slot, int label, Mword w0, Mword w1 = 0, unsigned words = 1, Mword timeouts = 0)
{
  Mword const w[2] = { w0, w1 };
  return invoke_as(slot, Q7_CAP_OP_CALL, message(label, w, words), timeouts).tag;
}

Mword trigger(Mword slot, Mword op) { return invoke_as(slot, op, q7_msgtag(Proto_irq, 0, 0, 0)).tag; }

// The sender through the interrupt-controller objects: the kernel's tick
// pin is refused, a timer pin the kernel does not use is bound and
// unbound; the log's one pin takes it and lets it go.
void check_icu()
{
  Mword const tick = icu_request(Icu, Icu_bind, Tick_gsi, Sender);
  Mword const gpt = icu_request(Icu, Icu_bind, Gpt_gsi, Sender);
  Mword const tick_unbind = icu_request(Icu, Icu_unbind, Tick_gsi, Sender);
  Mword const unbind = icu_request(Icu, Icu_unbind, Gpt_gsi, Sender);
  Line().text("irq: icu tick=").hex(tick).text(" gpt=").hex(gpt).text(" tick unbind=").hex(tick_unbind)
        .text(" unbind=").hex(unbind);
  Mword const log = icu_request(Log, Icu_bind, 0, Sender);
  Mword const log_pin1 = icu_request(Log, Icu_bind, 1, Sender);
  Mword const log_unbind = icu_request(Log, Icu_unbind, 0, Sender);
  Line().text("irq: log bind=").hex(log).text(" pin 1=").hex(log_pin1).text(" unbind=").hex(log_unbind);
}

// The virtual counter, readable at user level.
uint64_t counter()
{
  Mword lo, hi;
  asm volatile("mrrc p15, 1, %0, %1, c14" : "=r"(lo), "=r"(hi));
  return (uint64_t(hi) << 32) | lo;
}

// Waits with selector for at most Timed_wait_us: the tag, the error word,
// and whether it ended before its time.
void report_timed_wait(Line &line, char const *what, Mword selector)
{
  utcb()[Error_word] = 0;
  uint64_t const start = counter();
  Mword const tag = invoke(selector, 0, nullptr, q7_timeout_rel_us(Timed_wait_us));
  uint64_t const waited = counter() - start;
  line.text(what).hex(tag).text(" error=").hex(utcb()[Error_word])
      .text(" early=").dec(waited < uint64_t(Timed_wait_us) * Counter_per_us);
}

// Nothing triggers the sender and nobody sends to the own thread: a
// receive closed on either ends when its finite timeout expires.
void check_timed_waits()
{
  Line line;
  line.text("irq: timed");
  report_timed_wait(line, " wait=", q7_cap_sel(Sender, Receive));
  report_timed_wait(line, " sleep=", Sleep_self);
}

void check_sender()
{
  Line().text("irq: create=").hex(create(Root_factory, Sender, Proto_irq_sender))
        .text(" unbound detach=").hex(request(Sender, Proto_irq_sender, Detach));

  Line().text("irq: bind=").hex(bind_to_thread(Sender, Own_thread, Label));

  // Triggered and waited for in one call: the receive is closed on the IRQ.
  Result const closed = invoke_as(Sender, Q7_CAP_OP_CALL, q7_msgtag(Proto_irq, 0, 0, 0));
  // Triggered with no receive: it waits in the thread's list for an open wait.
  trigger(Sender, Send);
  Result const queued = invoke_as(0, Open_wait_self, 0);
  // Nothing pending: a zero receive timeout ends the wait.
  utcb()[Error_word] = 0;
  Result const none = invoke_as(Sender, Receive, 0, Zero_rcv);
  Line().text("irq: closed=").hex(closed.tag).text(" label=").hex(closed.label)
        .text(" queued=").hex(queued.tag).text(" label=").hex(queued.label)
        .text(" none=").hex(none.tag).text(" error=").hex(utcb()[Error_word]);

  check_timed_waits();
  check_icu();

  Line().text("irq: detach=").hex(request(Sender, Proto_irq_sender, Detach))
        .text(" drop=").hex(drop(Sender));
}

// The sender in the own thread's deletion slot: a second one finds the
// slot taken, and the deletion of a gate bound to the thread raises it.
void check_delete_irq()
{
  create(Root_factory, Sender, Proto_irq_sender);
  bind_to_thread(Sender, Own_thread, Label);
  Mword const words[1] = { Op_register_del_irq };
  Mword const item[2] = { 1, obj_fpage(Sender) };
  Mword const registered = call(Own_thread, message(Proto_thread, words, 1, item, 1));
  Mword const again = call(Own_thread, message(Proto_thread, words, 1, item, 1));
  create(Root_factory, Gate, Proto_gate, 0, Gate_label, 3, Own_thread);
  utcb()[Error_word] = 0;
  Result const before = invoke_as(Sender, Receive, 0, Zero_rcv);
  Mword const dropped = drop(Gate);
  Result const raised = invoke_as(Sender, Receive, 0, Zero_rcv);
  Line().text("irq: delete irq register=").hex(registered).text(" again=").hex(again)
        .text(" before=").hex(before.tag).text(" gate drop=").hex(dropped)
        .text(" raised=").hex(raised.tag).text(" label=").hex(raised.label)
        .text(" drop=").hex(drop(Sender));
}

void check_semaphore()
{
  Line().text("sem: create=").hex(create(Root_factory, Semaphore, Proto_semaphore));
  trigger(Semaphore, Send);
  trigger(Semaphore, Send);
  Mword const first = request(Semaphore, Proto_semaphore, Down, 0, 1, Zero_rcv);
  Mword const second = request(Semaphore, Proto_semaphore, Down, 0, 1, Zero_rcv);
  Mword const empty = request(Semaphore, Proto_semaphore, Down, 0, 1, Zero_rcv);
  Mword const empty_error = utcb()[Error_word];
  Line().text("sem: downs=").hex(first).text(" ").hex(second)
        .text(" empty=").hex(empty).text(" error=").hex(empty_error)
        .text(" drop=").hex(drop(Semaphore));
}

}

Mword icu_request(Mword icu, Mword op, Mword gsi, Mword slot)
{
  Mword const words[2] = { op, gsi };
  Mword const item[2] = { 1, obj_fpage(slot) };
  return call(icu, message(Proto_irq, words, 2, item, 1));
}

Mword bind_to_thread(Mword sender, Mword thread, Mword label)
{
  Mword const words[2] = { Bind, label };
  Mword const item[2] = { 1, obj_fpage(thread) };
  return call(sender, message(Proto_kobject, words, 2, item, 1));
}

void check_irq_objects()
{
  check_sender();
  check_delete_irq();
  check_semaphore();
}

Mword bind_key_irq()
{
  create(Root_factory, Key_sender, Proto_irq_sender);
  Mword const thread = bind_to_thread(Key_sender, Own_thread, Key_label);
  return thread | icu_request(Log, Icu_bind, 0, Key_sender);
}

Mword wait_key_irq(Mword *label)
{
  Result const r = invoke_as(Key_sender, Receive, 0);
  *label = r.label;
  return r.tag;
}

void bench_irq_objects()
{
  create(Root_factory, Sender, Proto_irq_sender);
  bind_to_thread(Sender, Own_thread, Label);
  Line().text("bench: irq_trigger_to_message_instructions ")
        .dec(round_trip_instructions(q7_cap_sel(Sender, Q7_CAP_OP_CALL), q7_msgtag(Proto_irq, 0, 0, 0)));
  request(Sender, Proto_irq_sender, Detach);
  drop(Sender);

  create(Root_factory, Semaphore, Proto_semaphore);
  Mword const up = round_trip_instructions(q7_cap_sel(Semaphore, Send), q7_msgtag(Proto_irq, 0, 0, 0));
  utcb()[0] = Down;
  Mword const down = round_trip_instructions(q7_cap_sel(Semaphore, Q7_CAP_OP_CALL),
                                             q7_msgtag(Proto_semaphore, 1, 0, 0));
  Line().text("bench: semaphore_up_down_instructions ").dec(up + down);
  drop(Semaphore);
}

}
