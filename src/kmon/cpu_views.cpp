/*
 * Prints kernel state for debugger commands: entry registers, RCU batches, queued cross-CPU calls,
 * IPI counts, sender lists, and UTCB and vCPU state. The module's action picks the view by command
 * id, and free functions gather and format the data; some of them are also exported for use
 * outside the module. Typed arguments arrive in static members that the command table points to,
 * and the object and CPU number are reset once used. kmon_init_cpu_views constructs the module.
 */
#include "kmon/cpu_views.h"

#include <stdio.h>

#include "kern/cpu_call.h"
#include "kern/dump_exception.h"
#include "kern/ipi.h"
#include "kern/kobject_dbg.h"
#include "kern/prio_list.h"
#include "kern/rcu.h"
#include "kern/thread.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_printers.h"
#include "kmon/kmon_screen.h"
#include "kmon/kmon_state.h"
#include "kmon/kobject_describe.h"
#include "kmon/kobject_list.h"
#include "kmon/regs_print.h"
#include "kmon/vcpu_print.h"
#include "types/static_object.h"

namespace {

typedef unsigned long ul;

char const *yes_no(bool b) { return b ? "yes" : "no"; }

void print_cpu_registers(unsigned cpu)
{
  // The range test comes first, because the calls after it take cpu as an index. A CPU that is out
  // of range, offline or without an entry frame gets the same message.
  Trap_state const *const ts = cpu < Cpu_max && cpu_online(cpu) ? kmon_cpu(cpu).entry_frame : nullptr;
  if (!ts)
    {
      printf("CPU %u has not entered KMON\n", cpu);
      return;
    }
  printf("Registers of CPU %u (before entering KMON)\n", cpu);
  dump_exception(ts);
}

void print_rcu()
{
  Rcu_glbl const *const g = Rcu::rcu();
  puts("\nRCU--------------------------");
  printf("RCU:\n  current batch=#%ld\n", long(g->current));
  printf("  completed=#%ld\n", long(g->completed));
  printf("  next_pending=%s\n  cpus=", yes_no(g->next_pending));
  dbg_print_cpu_set(Unsigned16(g->cpu_mask));
  fputs("\n  active cpus=", stdout);
  dbg_print_cpu_set(Unsigned16(g->active_mask));
  putchar('\n');
  for (unsigned c = 0; c < Cpu_max; ++c)
    {
      if (!cpu_online(c))
        continue;
      Rcu_data const *const d = Rcu::cpu_data(c);
      printf("  CPU[%2u]:\n", c);
      printf("    quiescent batch=#%ld\n", long(d->q_batch));
      printf("    quiescent state passed: %s\n", yes_no(d->q_passed));
      printf("    wait for quiescent state: %s\n", yes_no(d->pending_report));
      printf("    batch=#%ld\n", long(d->batch));
      printf("    next list:    h=%p len=%ld\n", static_cast<void *>(d->next_list.head), long(d->len));
      printf("    current list: h=%p \n", static_cast<void *>(d->cur_list.head));
      printf("    done list:    h=%p\n", static_cast<void *>(d->done_list.head));
    }
}

void print_cpu_calls()
{
  // The queue keeps no wait or async flag of its own: a queued call says
  // whether it is asynchronous.
  for (unsigned c = 0; c < Cpu_max; ++c)
    if (cpu_online(c))
      {
        Queue const &q = Cpu_call_queue::cpu_call_q.cpu(c);
        // A null first element stays null through the cast, and the async column then shows 0.
        // Just the head of the queue is looked at, so a later call of the other kind does not
        // show.
        Cpu_call const *const first = static_cast<Cpu_call const *>(q.first());
        printf("CPU%02u wait: %d, async: %d, queued: %d\n", c, 0, first ? int(first->async) : 0,
               int(!q.empty()));
      }
}

void print_ipis()
{
  for (unsigned c = 0; c < Cpu_max; ++c)
    if (cpu_online(c))
      {
        Ipi::Counts const &n = Ipi::counts.cpu(c);
        ul sent = 0, received = 0;
        for (unsigned k = 0; k < Ipi::Counted_kinds; ++k)
          {
            // The kinds are added up into one figure: 3 IPIs sent of one kind and 2 of another
            // show as 5.
            sent += n.sent[k];
            received += n.received[k];
          }
        printf("CPU%02u sent/rcvd: %lu/%lu\n", c, sent, received);
      }
}

void print_all_sender_lists()
{
  putchar('\n');
  // The registry is a ring whose head is a mere sentinel, so the walk starts behind it and ends on
  // coming back to it.
  for (Kobject_registry_node *n = Kobject_registry::head()->registry_next; n != Kobject_registry::head(); n = n->registry_next)
    {
      Kobject *const o = static_cast<Kobject *>(static_cast<Kobject_dbg *>(n));
      // The false keeps threads without senders out of the listing.
      if (Thread *const t = dbg_as_thread(o))
        print_sender_list("Thread", ul(o->debug_id), t->sender_list(), false);
    }
}

}

void dbg_print_utcb_and_vcpu(Thread *t)
{
  printf("\nUtcb-addr: %p%s", t->utcb_kernel(), "\n");
  if (t->utcb_kernel())
    print_utcb(t->utcb_words(), "\n");
  if (Vcpu_state const *const v = dbg_vcpu_of(t))
    print_vcpu_state(v, "\n");
}

// Null unless the thread's state has the vCPU bit set, so callers can test the pointer instead of
// the bit. t itself must not be null.
Vcpu_state const *dbg_vcpu_of(Thread *t)
{
  return t->state() & Thread_vcpu_enabled ? t->vcpu_state() : nullptr;
}

namespace {

class Cpu_views_module final : public Kmon_module
{
public:
  Cpu_views_module() : Kmon_module("INFO") {}

  Action_code action(int id, void **args, char const **fmt, int *next_key) override
  {
    switch (id)
      {
      case Cmd_cpustate:
        return cpustate(args, fmt, next_key);
      case Cmd_rcu:
        print_rcu();
        return Stay;
      case Cmd_senders:
        // A thread gets its own list, even if only to say that it is empty; another kind of object
        // is refused; no object at all means the lists of all threads.
        if (Thread *const t = dbg_as_thread(_object))
          {
            putchar('\n');
            print_sender_list("Thread", ul(t->debug_id), t->sender_list(), true);
          }
        else if (_object)
          puts(" Invalid thread");
        else
          print_all_sender_lists();
        // Cleared so that the next command given without an argument does not pick up this object.
        _object = nullptr;
        return Stay;
      case Cmd_calls:
        putchar('\n');
        print_cpu_calls();
        return Stay;
      case Cmd_ipi:
        putchar('\n');
        print_ipis();
        return Stay;
      case Cmd_utcb:
        if (Thread *const t = dbg_as_thread(_object))
          dbg_print_utcb_and_vcpu(t);
        else
          puts(" Invalid thread");
        _object = nullptr;
        return Stay;
      default:
        return Stay;
      }
  }

  int num_cmds() const override { return 6; }
  Cmd const *cmds() const override { return _cmds; }

private:
  enum : int { Cmd_cpustate, Cmd_rcu, Cmd_senders, Cmd_calls, Cmd_ipi, Cmd_utcb };

  // Takes up to two calls. For the input 12 the first call sees '1' in _key, hands it back through
  // next_key and asks for a number with Cpu_fmt; the second recognises that format by its address
  // and finds 12 in _cpu. The letter 'a' needs no second call.
  Action_code cpustate(void **args, char const **fmt, int *next_key)
  {
    if (*fmt == Cpu_fmt)
      {
        // Numbers outside the kernel's CPUs index nothing.
        int const cpu = _cpu;
        _cpu = 0;
        putchar('\n');
        if (cpu < 0 || cpu >= int(Cpu_max))
          {
            printf("CPU %u has not entered KMON\n", unsigned(cpu));
            return Error;
          }
        print_cpu_registers(unsigned(cpu));
        return Stay;
      }
    if (_key == 'a')
      {
        putchar('\n');
        for (unsigned c = 0; c < Cpu_max; ++c)
          if (cpu_online(c))
            print_cpu_registers(c);
        return Stay;
      }
    if (_key >= '0' && _key <= '9')
      {
        *next_key = _key;
        *args = &_cpu;
        *fmt = Cpu_fmt;
        return Reparse_keep_key;
      }
    return Error;
  }

  static constexpr char const Cpu_fmt[] = "%i";

  static inline unsigned char _key = 0;
  static inline int _cpu = 0;
  static inline void *_object = nullptr;
  // action tells the commands apart by id, as two of them share _object. The length of the table
  // has to agree with num_cmds.
  static constexpr Cmd _cmds[6] = {
    { Cmd_cpustate, nullptr, "cpustate", "%C", "cpustate all|<cpunum>\tdump state of CPU", &_key },
    { Cmd_rcu, nullptr, "rcupdate", "", "rcupdate\tshow RCU information", nullptr },
    { Cmd_senders, "ls", "senderlist", "%q", "senderlist\tshow sender-list of thread", &_object },
    { Cmd_calls, nullptr, "cpucalls", "", "cpucalls\tshow CPU calls", nullptr },
    { Cmd_ipi, nullptr, "ipi", "", "ipi\tIPI information", nullptr },
    { Cmd_utcb, "z", "z", "%q", "z<thread>\tshow UTCB and vCPU state", &_object },
  };
};

Static_object<Cpu_views_module> cpu_views_module;

}

// Writes one line for each run of equal priority. Senders a1 and a2 at 0x10 followed by b3 at 0x02
// give "10:  a1, a2" and then "02:  b3"; in a list not ordered by priority a heading could come
// twice. The start value ~0u marks that no run has begun, so no line break precedes the first one.
void print_sender_list(char const *title, unsigned long id, Prio_list const *list, bool empty_line)
{
  Prio_list_elem *e = list->first();
  if (!e)
    {
      if (empty_line)
        printf("%s (%lx): Nothing in sender list\n", title, id);
      return;
    }
  printf("%s (%lx): ", title, id);
  unsigned prio = ~0u;
  for (; e; e = list->next(e))
    {
      bool const group = e->prio() != prio;
      if (group)
        {
          if (prio != ~0u)
            putchar('\n');
          prio = e->prio();
          printf("%02x: ", prio);
        }
      // A sender for which no kernel object is found is printed as all ones.
      Kobject *const o = kobj_at(static_cast<Sender *>(e));
      printf("%s %lx", group ? "" : ",", o ? ul(o->debug_id) : ul(-1));
    }
  putchar('\n');
}

void kmon_init_cpu_views() { cpu_views_module.construct(); }
