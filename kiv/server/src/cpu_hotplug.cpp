/*
 * Asks the kernel scheduler for its CPU data, then has it raise an interrupt that refreshes the
 * scheduler proxies. The constructor stores the answer in the shared sched_view and, if that
 * worked, calls attach to create and connect the interrupt. Each interrupt reaches dispatch, which
 * goes through the proxies linked in sched_view.
 */
#include "cpu_hotplug.h"

#include "q7/dbg.h"
#include "q7/protocols.h"
#include "sched_proxy.h"

namespace Kiv {

namespace {

enum : q7_umword_t
{
  Factory_cap = 0x2000,
  Rcv_cap_into = 0xa,
  Bound_thread_rights = 0x34,
  Irq_item_rights = 0x37,
  Reply_flag_bit = 0x800,      // a bind reply with this bit failed
  Op_info = 0,
  Op_icu_bind = 0,
};

Vorq::Error_printer const fatal{ Vorq::Error_printer::Fatal, "KIV" };

// A call can fail in the kernel, shown by the error bit, or be refused by the called object, shown
// by a negative label.
bool failed(q7_msgtag_t r) { return q7_msgtag_has_error(r) || q7_msgtag_label(r) < 0; }

// The kernel's Info from CPU 0 on: 0 or the failure's code.
long query_scheduler(Sched_view *v, q7_utcb *u)
{
  u->mr[0] = Op_info;
  u->mr[1] = 0;
  u->br[0] = 0;
  u->br[1] = 0;
  q7_msgtag_t const r = Q7::call(v->scheduler, q7_msgtag(Sched_proxy::Protocol, 2, 0, 0), u).tag;
  if (long const e = Q7::reply_code(r, u, 3); e < 0)
    return e;
  v->num_cpus = unsigned(u->mr[1]);
  v->info_word = u->mr[2];
  return 0;
}

}

Cpu_hotplug_server::Cpu_hotplug_server(Vorq::Util::Cap_alloc *slots, Q7::Cap thread, q7_utcb *u)
{
  Sched_view &v = sched_view();
  // Cleared first, so a failed query leaves zero CPUs and not old values.
  v.num_cpus = 0;
  v.info_word = 0;
  if (long const e = query_scheduler(&v, u))
    {
      fatal.printf("Could not query scheduler: %d\n", int(e));
      return;
    }
  if (char const *what = attach(slots, thread, u))
    fatal.printf("%s", what);
}

// Each step needs the one before: a slot, an interrupt in it, a thread to receive it, and last the
// scheduler that raises it. The first failure ends the sequence.
char const *Cpu_hotplug_server::attach(Vorq::Util::Cap_alloc *slots, Q7::Cap thread, q7_utcb *u)
{
  Q7::Cap const irq = slots->alloc();
  if (!irq.is_valid())
    return "Could not allocate capability for CPU hotplug\n";

  // The factory's reply places the new interrupt in the slot named by br[1].
  u->mr[0] = q7_umword_t(Q7_PROTO_IRQ_SENDER);
  u->br[0] = 0;
  u->br[1] = irq.cap() | Rcv_cap_into;
  if (failed(Q7::call(Q7::Cap(Factory_cap), q7_msgtag(Q7_PROTO_FACTORY, 1, 0, 0), u).tag))
    return "Could not allocate IRQ for CPU hotplug\n";

  // Two words, opcode and label, are followed by one item that carries the thread's capability.
  u->mr[0] = Q7_KOBJECT_OP_BIND;
  u->mr[1] = label();
  u->mr[2] = Q7_ITEM_MAP;
  u->mr[3] = (thread.cap() & Q7_FPAGE_BASE_MASK) | Bound_thread_rights;
  u->br[0] = 0;
  q7_msgtag_t const r = Q7::call(irq, q7_msgtag(Q7_PROTO_KOBJECT, 2, 1, 0), u).tag;
  if (failed(r) || (r & Reply_flag_bit))
    return "Could not attach to CPU hotplug IRQ\n";

  // Done last, so that the interrupt already has its thread when the scheduler can raise it.
  u->mr[0] = Op_icu_bind;
  u->mr[1] = 0;
  u->mr[2] = Q7_ITEM_MAP;
  u->mr[3] = (irq.cap() & Q7_FPAGE_BASE_MASK) | Irq_item_rights;
  if (failed(Q7::call(sched_view().scheduler, q7_msgtag(Sched_proxy::Icu_protocol, 2, 1, 0), u).tag))
    return "Could not bind CPU hotplug IRQ to scheduler\n";
  return nullptr;
}

q7_msgtag_t Cpu_hotplug_server::dispatch(q7_msgtag_t, q7_umword_t, q7_utcb *u)
{
  for (Sched_proxy *p = sched_view().proxies; p; p = p->next_proxy())
    {
      // The rescan comes first, so that notify runs with the refreshed CPUs.
      p->rescan_cpus(u);
      p->notify(u);
    }
  // An interrupt has no caller waiting for an answer.
  return q7_msgtag(Q7::Err_no_reply, 0, 0, 0);
}

}
