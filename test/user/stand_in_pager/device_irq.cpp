#include "device_irq.h"

#include "factory_objects.h"
#include "irq_objects.h"
#include "object_calls.h"
#include "q7/cap_sel.h"
#include "q7/msgtag.h"
#include "q7/timeout.h"
#include "stand_in_io.h"

extern "C" {
void device_irq_receiver();
// What device_irq_receiver received: how many messages, the last label.
Mword volatile device_irq_received[2];
void device_irq_spinner();
// The rounds device_irq_spinner counted.
Mword volatile device_irq_spins;
Mword wait_then_count(Mword selector, Mword tag, Mword timeouts);
Mword mark_then_count();
}

namespace Stand_in {

namespace {

enum : Mword
{
  Sender = 0x53,               // device_irq_receiver waits on this slot
  Receiver_thread = 0x54,
  Spinner_thread = 0x55,
  Icu = 6,
  Gpt_gsi = 87,
  Epit_gsi = 88,
  Label = 0x6e70,
  Receiver_label = 0x6e71,
  Error_word = 0x1ec / sizeof(Mword),

  // Interrupt-controller opcodes and mode words.
  Icu_bind = 0,
  Icu_unbind = 1,
  Icu_unmask = 4,
  Icu_mask = 5,
  Icu_set_mode = 6,
  Mode_edge = 1,               // set, rising edge
  Mode_level = 3,              // set, level high
  Irq_unmask = 4,              // the IRQ object's end of interrupt

  // GPT1: from its 24 MHz clock, a compare every 2 ms in restart mode.
  Gpt = 0x02098000,
  Gpt_cr = 0x00, Gpt_pr = 0x04, Gpt_sr = 0x08, Gpt_ir = 0x0c, Gpt_ocr1 = 0x10,
  Gpt_en = 1u << 0, Gpt_enmod = 1u << 1, Gpt_clk_24m = 5u << 6, Gpt_swr = 1u << 15,
  Gpt_of1 = 1u << 0,
  Gpt_period = 48000,
  Gpt_bench_compare = 1200,    // 50 us

  // EPIT1: from its peripheral clock, counting down from the load value.
  Epit = 0x020d0000,
  Epit_cr = 0x00, Epit_sr = 0x04, Epit_lr = 0x08, Epit_cmpr = 0x0c,
  Epit_en = 1u << 0, Epit_enmod = 1u << 1, Epit_ocien = 1u << 2, Epit_rld = 1u << 3,
  Epit_clk_ipg = 1u << 24,
  Epit_ocif = 1u << 0,
  Epit_load = 100000,

  Arrives_us = 100000,         // long enough for the next compare
  Stays_away_us = 20000,       // ten periods in which none may arrive
  Spin_round = 3,              // instructions of a round of device_irq_spinner
  Usual_prio = 1,
  Bench_prio = 2,
  Sleep_self = Q7_CAP_SEL_SELF | Q7_CAP_SEL_RECV,
};

enum : int { Proto_irq = -1, Proto_irq_sender = -18 };

void write(Mword base, Mword off, Mword v) { *reinterpret_cast<Mword volatile *>(base + off) = v; }
Mword read(Mword base, Mword off) { return *reinterpret_cast<Mword volatile *>(base + off); }

void gpt_start(Mword compare = Gpt_period)
{
  write(Gpt, Gpt_cr, 0);
  write(Gpt, Gpt_cr, Gpt_swr);
  while (read(Gpt, Gpt_cr) & Gpt_swr)
    ;
  write(Gpt, Gpt_cr, Gpt_clk_24m | Gpt_enmod);
  write(Gpt, Gpt_pr, 0);
  write(Gpt, Gpt_ocr1, compare);
  write(Gpt, Gpt_sr, Gpt_of1);
  write(Gpt, Gpt_ir, Gpt_of1);
  write(Gpt, Gpt_cr, Gpt_clk_24m | Gpt_enmod | Gpt_en);
}

void gpt_clear() { write(Gpt, Gpt_sr, Gpt_of1); }

void gpt_stop()
{
  write(Gpt, Gpt_cr, 0);
  gpt_clear();
}

// What a wait on the sender gave: the tag, the label, the IPC error word.
struct Wait
{
  Mword tag, label, error;
};

Wait wait_with(Mword selector, Mword tag, Mword us)
{
  Wait w;
  utcb()[Error_word] = 0;
  w.tag = invoke(selector, tag, &w.label, q7_timeout(0, q7_timeout_rel_us(us)));
  w.error = utcb()[Error_word];
  return w;
}

// The next interrupt, or the timeout after us.
Wait wait_irq(Mword us) { return wait_with(q7_cap_sel(Sender, Q7_CAP_SEL_RECV), 0, us); }

// The end of the interrupt and the wait for the next in one call.
Wait unmask_and_wait(Mword us)
{
  utcb()[0] = Irq_unmask;
  return wait_with(q7_cap_sel(Sender, Q7_CAP_OP_CALL), q7_msgtag(Proto_irq, 1, 0, 0), us);
}

void unmask_only()
{
  utcb()[0] = Irq_unmask;
  invoke(q7_cap_sel(Sender, Q7_CAP_SEL_SEND), q7_msgtag(Proto_irq, 1, 0, 0));
}

// A controller request with words only (mask, unmask, set mode); the
// mask requests have no reply.
Mword icu(Mword op, Mword gsi, Mword mode = 0)
{
  Mword const words[3] = { op, gsi, mode };
  bool const reply = op == Icu_set_mode;
  return invoke(q7_cap_sel(Icu, reply ? Q7_CAP_OP_CALL : Q7_CAP_SEL_SEND),
                message(Proto_irq, words, reply ? 3 : 2));
}

void report(Line &l, char const *what, Wait const &w)
{
  l.text(" ").text(what).text("=").hex(w.tag).text("/").hex(w.label).text("/").hex(w.error);
}

// Level: the line stays up until the status is cleared, so every end of
// interrupt before that brings the interrupt again; a stopped timer with
// its status cleared brings nothing; the timer started again does. (The
// emulated timer does not compare while its compare interrupt is off, so
// it is stopped instead.)
void check_level()
{
  {
    Line l;
    l.text("device: level mode=").hex(icu(Icu_set_mode, Gpt_gsi, Mode_level));
    gpt_start();
    report(l, "first", unmask_and_wait(Arrives_us));
    report(l, "uncleared", unmask_and_wait(Arrives_us));
    gpt_stop();
    report(l, "stopped", unmask_and_wait(Stays_away_us));
  }
  Line l;
  l.text("device: level");
  gpt_start();
  report(l, "started", wait_irq(Arrives_us));
}

// Masked at the controller, the compare that comes meanwhile waits there
// and arrives with the unmask. The timer is stopped while the pin's state
// is set, so that no compare comes between the two requests.
void check_mask()
{
  Line l;
  l.text("device:");
  gpt_stop();
  unmask_only();
  icu(Icu_mask, Gpt_gsi);
  gpt_start();
  report(l, "masked", wait_irq(Stays_away_us));
  icu(Icu_unmask, Gpt_gsi);
  report(l, "unmasked", wait_irq(Arrives_us));
}

// Edge: the sender keeps its pin open, but an uncleared status raises no
// second edge; the compare after the clear does. The mode changes while
// the line is down, so that the first edge is the timer's next compare.
void check_edge()
{
  Line l;
  gpt_stop();
  l.text("device: edge mode=").hex(icu(Icu_set_mode, Gpt_gsi, Mode_edge));
  gpt_start();
  report(l, "first", unmask_and_wait(Arrives_us));
  report(l, "uncleared", wait_irq(Stays_away_us));
  gpt_clear();
  report(l, "cleared", wait_irq(Arrives_us));
}

// The binding moves to a second thread, which gets the next edge with its
// label while this thread, no longer bound, waits in vain; back to this
// thread, a software trigger arrives in the same call.
void check_rebinding_and_trigger()
{
  start_own_thread(Receiver_thread, Mword(&device_irq_receiver), 1);
  Line l;
  l.text("device: rebind=").hex(bind_to_thread(Sender, Receiver_thread, Receiver_label));
  gpt_clear();
  report(l, "here", wait_irq(Stays_away_us));
  l.text(" there=").dec(device_irq_received[0]).text("/").hex(device_irq_received[1]);
  l.text(" back=").hex(bind_to_thread(Sender, Own_thread, Label));
  gpt_stop();
  report(l, "trigger", wait_with(q7_cap_sel(Sender, Q7_CAP_OP_CALL), q7_msgtag(Proto_irq, 0, 0, 0),
                                 Arrives_us));
  drop(Receiver_thread);
}

// The periodic timer on the same sender: its compare at zero interrupts too.
void check_epit()
{
  Line l;
  l.text("device: epit unbind gpt=").hex(icu_request(Icu, Icu_unbind, Gpt_gsi, Sender))
   .text(" bind=").hex(icu_request(Icu, Icu_bind, Epit_gsi, Sender))
   .text(" mode=").hex(icu(Icu_set_mode, Epit_gsi, Mode_level));
  write(Epit, Epit_cr, 0);
  write(Epit, Epit_lr, Epit_load);
  write(Epit, Epit_cmpr, 0);
  write(Epit, Epit_sr, Epit_ocif);
  write(Epit, Epit_cr, Epit_clk_ipg | Epit_enmod | Epit_ocien | Epit_rld);
  write(Epit, Epit_cr, Epit_clk_ipg | Epit_enmod | Epit_ocien | Epit_rld | Epit_en);
  report(l, "first", unmask_and_wait(Arrives_us));
  write(Epit, Epit_sr, Epit_ocif);
  report(l, "next", unmask_and_wait(Arrives_us));
  write(Epit, Epit_cr, 0);
  write(Epit, Epit_sr, Epit_ocif);
}

}

void check_device_irq()
{
  Line().text("device: create=").hex(create(Root_factory, Sender, Proto_irq_sender))
        .text(" bind=").hex(bind_to_thread(Sender, Own_thread, Label))
        .text(" gpt=").hex(icu_request(Icu, Icu_bind, Gpt_gsi, Sender));
  check_level();
  check_mask();
  check_edge();
  check_rebinding_and_trigger();
  check_epit();
  Line().text("device: unbind=").hex(icu_request(Icu, Icu_unbind, Epit_gsi, Sender))
        .text(" drop=").hex(drop(Sender));
}


void bench_device_irq()
{
  // The timer at this address is the i.MX6UL's, the board with one CPU;
  // the i.MX7D's are elsewhere.
  if (second_cpu_online())
    return;
  create(Root_factory, Sender, Proto_irq_sender);
  bind_to_thread(Sender, Own_thread, Label);
  icu_request(Icu, Icu_bind, Gpt_gsi, Sender);
  icu(Icu_set_mode, Gpt_gsi, Mode_level);
  Mword const empty = mark_then_count();
  // Above the spinner, which runs only once this thread waits; right
  // after a tick, so that the next comes long after the compare.
  run_thread(Own_thread, Bench_prio);
  wait_with(Sleep_self, 0, 1);
  start_own_thread(Spinner_thread, Mword(&device_irq_spinner), 2);
  gpt_start(Gpt_bench_compare);
  utcb()[0] = Irq_unmask;
  Mword const total = wait_then_count(q7_cap_sel(Sender, Q7_CAP_OP_CALL), q7_msgtag(Proto_irq, 1, 0, 0),
                                      q7_timeout(0, q7_timeout_rel_us(Arrives_us)));
  Mword const spins = device_irq_spins;
  gpt_stop();
  drop(Spinner_thread);
  run_thread(Own_thread, Usual_prio);
  if (spins)
    Line().text("bench: device_irq_to_handler_instructions ").dec(total - empty - Spin_round * spins);
  else
    Line().text("bench: the device interrupt came before the spinner counted");
  icu_request(Icu, Icu_unbind, Gpt_gsi, Sender);
  drop(Sender);
}

}
