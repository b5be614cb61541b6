#include "static_objects.h"

#include "invoke.h"
#include "irq_objects.h"
#include "q7/cap_sel.h"
#include "q7/fpage.h"
#include "q7/msgtag.h"
#include "q7/syscall.h"

namespace Stand_in {

namespace {

enum : Mword
{
  Factory = 2,
  Thread = 3,
  Icu = 6,
  Scheduler = 7,
  Tick_gsi = 26,
};

enum : int
{
  Proto_icu = -1,
  Proto_platform_control = 0,
  Proto_scheduler = -14,
  Proto_factory = -15,
};

enum : Mword
{
  Batch_slot = 0x20,           // where new objects go
  Br0 = 0x100 / sizeof(Mword),
  Buf_item_one_word = 0xa,     // a buffer item whose word is the flexpage
};

void set(Mword w0, Mword w1 = 0, Mword w2 = 0, Mword w3 = 0)
{
  Mword *const mr = utcb();
  mr[0] = w0;
  mr[1] = w1;
  mr[2] = w2;
  mr[3] = w3;
}

void log_set_attr(Mword i, Mword o, Mword l)
{
  set(2, i, o, l);
  invoke(Log, q7_msgtag(Proto_log, 4, 0, 0));
}

void report_reply(char const *what, Mword tag, unsigned words)
{
  Line line;
  line.text("stand-in: ").text(what).text(" tag=").hex(tag);
  for (unsigned i = 0; i < words; ++i)
    line.text(" ").hex(utcb()[i]);
}

void check_log()
{
  log_write("log: a\rb\n");
  log_set_attr(0x100, 0x08, 8);
  log_write("log: a\rb\r");
  log_set_attr(0x100, 0x20, 8);
  log_write("log: a\rb\n");
  set(3);
  Mword const tag = invoke(Log, q7_msgtag(Proto_log, 1, 0, 0));
  Line().text("stand-in: log attributes tag=").hex(tag).text(" ").hex(utcb()[1]).text(" ")
        .hex(utcb()[2]).text(" ").hex(utcb()[3]);
  log_set_attr(0x100, 0, 8);
}

void check_info()
{
  set(2);
  report_reply("icu info", invoke(Icu, q7_msgtag(Proto_icu, 1, 0, 0)), 3);
  set(2);
  report_reply("log icu info", invoke(Log, q7_msgtag(Proto_icu, 1, 0, 0)), 3);
  set(2);
  report_reply("sched icu info", invoke(Scheduler, q7_msgtag(Proto_icu, 1, 0, 0)), 3);
  set(0, 0);
  report_reply("sched info", invoke(Scheduler, q7_msgtag(Proto_scheduler, 2, 0, 0)), 3);
  set(2, 0, 1);
  report_reply("sched idle time", invoke(Scheduler, q7_msgtag(Proto_scheduler, 3, 0, 0)), 0);
  // The kernel's tick is no user's to mask: the request has no effect.
  set(5, Tick_gsi);
  invoke(Icu, q7_msgtag(Proto_icu, 2, 0, 0), false);
}

struct Bad_request
{
  char const *what;
  Mword slot;
  int label;
  unsigned words, items;
  Mword w0, w1, w2;
};

Bad_request const bad_requests[] = {
  { "log no words", Log, Proto_log, 0, 0, 0, 0, 0 },
  { "log wrong label", Log, Proto_scheduler, 1, 0, 0, 0, 0 },
  { "log icu no words", Log, Proto_icu, 0, 0, 0, 0, 0 },
  { "log icu bind short", Log, Proto_icu, 1, 1, 0, 0, 0 },
  { "log icu bind no irq", Log, Proto_icu, 2, 1, 0, 0, 8 },
  { "log icu msi short", Log, Proto_icu, 3, 0, 3, 0, 0 },
  { "log icu set mode short", Log, Proto_icu, 2, 0, 6, 0, 0 },
  { "log icu set mode pin 1", Log, Proto_icu, 3, 0, 6, 1, 0 },
  { "log icu opcode 7", Log, Proto_icu, 1, 0, 7, 0, 0 },
  { "icu no words", Icu, Proto_icu, 0, 0, 0, 0, 0 },
  { "icu wrong label", Icu, Proto_log, 1, 0, 2, 0, 0 },
  { "icu bind short", Icu, Proto_icu, 1, 1, 0, 0, 0 },
  { "icu bind no irq", Icu, Proto_icu, 2, 1, 0, 40, 8 },
  { "icu unbind no irq", Icu, Proto_icu, 2, 1, 1, 40, 8 },
  { "icu msi", Icu, Proto_icu, 4, 0, 3, 0, 0 },
  { "icu set mode short", Icu, Proto_icu, 2, 0, 6, 40, 0 },
  { "icu set mode of the tick", Icu, Proto_icu, 3, 0, 6, Tick_gsi, 0 },
  { "icu set mode past the lines", Icu, Proto_icu, 3, 0, 6, 100000, 0 },
  { "icu opcode 7", Icu, Proto_icu, 1, 0, 7, 0, 0 },
  { "pfc no words", Icu, Proto_platform_control, 0, 0, 0, 0, 0 },
  { "pfc opcode 0", Icu, Proto_platform_control, 1, 0, 0, 0, 0 },
  { "pfc opcode 2", Icu, Proto_platform_control, 1, 0, 2, 0, 0 },
  { "pfc opcode 3", Icu, Proto_platform_control, 1, 0, 3, 0, 0 },
  { "sched no words", Scheduler, Proto_scheduler, 0, 0, 0, 0, 0 },
  { "sched wrong label", Scheduler, Proto_log, 1, 0, 0, 0, 0 },
  { "sched info short", Scheduler, Proto_scheduler, 1, 0, 0, 0, 0 },
  { "sched info past the cpus", Scheduler, Proto_scheduler, 2, 0, 0, 16, 0 },
  { "sched idle short", Scheduler, Proto_scheduler, 2, 0, 2, 0, 0 },
  { "sched idle no cpu", Scheduler, Proto_scheduler, 3, 0, 2, 0, 0 },
  { "sched run thread no item", Scheduler, Proto_scheduler, 3, 0, 1, 0, 1 },
  { "sched opcode 3", Scheduler, Proto_scheduler, 1, 0, 3, 0, 0 },
};

void run_bad_requests()
{
  for (Bad_request const &r : bad_requests)
    {
      set(r.w0, r.w1, r.w2, 0x30);
      Mword const tag = invoke(r.slot, q7_msgtag(r.label, r.words, r.items, 0));
      Line().text("stand-in: bad ").text(r.what).text(" tag=").hex(tag);
    }
}


// Creates a task through the factory into slot; returns the reply tag.
Mword create_task(Mword slot)
{
  set(Mword(Proto_task), 0, 0);
  utcb()[Br0] = 0;
  utcb()[Br0 + 1] = (slot << Q7_CAP_SEL_INDEX_SHIFT) | Buf_item_one_word;
  return invoke(Factory, q7_msgtag(Proto_factory, 3, 0, 0));
}

// Slots 1 to 3 hold the own task, the root factory and the own thread: the
// task answers its protocol, the factory creates a task into a free slot.
void check_task_and_factory()
{
  Mword const created = create_task(Batch_slot);
  Line().text("stand-in: slots own task=").hex(cap_info(Own_task)).text(" thread=")
        .hex(cap_info(Thread)).text(" created=").hex(created).text(" new task=")
        .hex(cap_info(Batch_slot));
}

enum : Mword
{
  Task_map = 0,
  Fpage_cap = 0x4,             // the capability right alone: no operation right
  Fpage_op_0 = 0x1,
  Fpage_op_1 = 0x2,
  Icu_ask_only = 0x50,         // rights bit 0 only
  Icu_no_rights = 0x51,
  Log_no_read = 0x52,          // rights bit 1 only
  Thread_no_control = 0x53,    // rights bit 0 only
};

// Maps the capability in slot from with the flexpage rights into slot to of
// the own task; returns the reply tag.
Mword map_own(Mword from, Mword to, Mword rights)
{
  Mword *const mr = utcb();
  mr[0] = Task_map;
  mr[1] = (to << Q7_CAP_SEL_INDEX_SHIFT) | Q7_ITEM_MAP;
  mr[2] = q7_obj_fpage(from << Q7_CAP_SEL_INDEX_SHIFT, rights);
  mr[3] = Q7_ITEM_MAP;
  mr[4] = q7_obj_fpage(Own_task << Q7_CAP_SEL_INDEX_SHIFT, Q7_FPAGE_RIGHTS_MASK);
  return invoke(Own_task, q7_msgtag(Proto_task, 3, 1, 0));
}

Mword run_thread_at_10(Mword thread_slot)
{
  Mword *const mr = utcb();
  mr[0] = 1;          // Run_thread
  mr[1] = 0;          // CPU set from CPU 0, one bit per CPU
  mr[2] = 1;
  mr[3] = 10;         // priority, legacy form
  mr[4] = 0;
  mr[5] = Q7_ITEM_MAP;
  mr[6] = q7_obj_fpage(thread_slot << Q7_CAP_SEL_INDEX_SHIFT, Q7_FPAGE_RIGHTS_MASK);
  return invoke(Scheduler, q7_msgtag(Proto_scheduler, 5, 1, 0));
}

// Capabilities mapped with fewer rights: what changes the machine, reads
// keys or changes a thread is refused; what only asks still answers.
void check_stripped_rights()
{
  Mword const mapped = map_own(Icu, Icu_ask_only, Fpage_cap | Fpage_op_0)
                       | map_own(Icu, Icu_no_rights, Fpage_cap)
                       | map_own(Log, Log_no_read, Fpage_cap | Fpage_op_1)
                       | map_own(Thread, Thread_no_control, Fpage_cap | Fpage_op_0);
  Line().text("stand-in: stripped capabilities mapped tag=").hex(mapped);

  set(1, 1);
  report_reply("stripped reset, ask only", invoke(Icu_ask_only, q7_msgtag(Proto_platform_control, 2, 0, 0)), 0);
  set(1, 1);
  report_reply("stripped reset, no rights", invoke(Icu_no_rights, q7_msgtag(Proto_platform_control, 2, 0, 0)), 0);
  set(6, 40, 3);
  report_reply("stripped set mode", invoke(Icu_ask_only, q7_msgtag(Proto_icu, 3, 0, 0)), 0);
  set(0, 40, 8, 0x30);
  report_reply("stripped bind", invoke(Icu_ask_only, q7_msgtag(Proto_icu, 2, 1, 0)), 0);
  set(2);
  report_reply("stripped info", invoke(Icu_no_rights, q7_msgtag(Proto_icu, 1, 0, 0)), 3);
  set(1 | (16 << 16));
  report_reply("stripped log read", invoke(Log_no_read, q7_msgtag(Proto_log, 1, 0, 0)), 0);
  report_reply("stripped run thread", run_thread_at_10(Thread_no_control), 0);
  report_reply("run thread", run_thread_at_10(Thread), 0);
}

enum : Mword
{
  Task_unmap = 1,
  Unmap_self = 1u << 31,
  Fpage_all = 0xf,
};

// The last capabilities of the static objects go, the stripped copies
// among them: each object warns when its last one goes, and its memory,
// which is static, stays.
void unmap_static_objects()
{
  Mword *const mr = utcb();
  mr[0] = Task_unmap;
  mr[1] = Unmap_self;
  mr[2] = q7_obj_fpage(Log << Q7_CAP_SEL_INDEX_SHIFT, Fpage_all);
  mr[3] = q7_obj_fpage(Icu << Q7_CAP_SEL_INDEX_SHIFT, Fpage_all);
  mr[4] = q7_obj_fpage(Scheduler << Q7_CAP_SEL_INDEX_SHIFT, Fpage_all);
  mr[5] = q7_obj_fpage(Icu_ask_only << Q7_CAP_SEL_INDEX_SHIFT, Fpage_all);
  mr[6] = q7_obj_fpage(Icu_no_rights << Q7_CAP_SEL_INDEX_SHIFT, Fpage_all);
  mr[7] = q7_obj_fpage(Log_no_read << Q7_CAP_SEL_INDEX_SHIFT, Fpage_all);
  Mword const tag = invoke(Own_task, q7_msgtag(Proto_task, 8, 0, 0));
  Line().text("stand-in: static objects unmapped tag=").hex(tag).text(" left=")
        .dec(cap_info(Log) | cap_info(Icu) | cap_info(Scheduler) | cap_info(Icu_ask_only));
}

}

void check_static_objects()
{
  check_log();
  check_info();
  run_bad_requests();
  check_task_and_factory();
  check_stripped_rights();
  unmap_static_objects();
}

// The keys arrive from the UART's receive interrupt; each time the key
// ring fills from empty the log's pin raises the bound IRQ sender, so the
// reader sleeps until then instead of polling.
void read_keys()
{
  Line().text("stand-in: key irq bind=").hex(bind_key_irq());
  Line().text("stand-in: reading keys");
  Mword got = 0;
  unsigned char keys[3];
  Mword label = 0;
  Mword const first = wait_key_irq(&label);
  bool later_by_irq = true;
  while (got < sizeof(keys))
    {
      set(1 | ((sizeof(keys) - got) << 16));
      Mword const tag = invoke(Log, q7_msgtag(Proto_log, 1, 0, 0));
      Mword const n = utcb()[0] & 0xffff;
      if (tag)
        {
          Line().text("stand-in: read tag=").hex(tag);
          return;
        }
      for (Mword i = 0; i < n; ++i)
        keys[got + i] = reinterpret_cast<unsigned char *>(utcb())[4 + i];
      got += n;
      Mword more_label = 0;
      if (got < sizeof(keys) && !n)
        later_by_irq &= wait_key_irq(&more_label) == 0 && more_label == label;
    }
  Line().text("stand-in: keys ").hex(keys[0]).text(" ").hex(keys[1]).text(" ").hex(keys[2]);
  Line().text("stand-in: key irq tag=").hex(first).text(" label=").hex(label)
        .text(" later waits=").text(later_by_irq ? "irq" : "other");
}

void reset_board()
{
  set(1, 0);
  Line().text("stand-in: reset with 0 tag=").hex(invoke(Icu, q7_msgtag(Proto_platform_control, 2, 0, 0)));
  set(1, 1);
  Line().text("stand-in: reset with 3 words tag=")
        .hex(invoke(Icu, q7_msgtag(Proto_platform_control, 3, 0, 0)));
  Line().text("stand-in: resetting");
  set(1, 1);
  invoke(Icu, q7_msgtag(Proto_platform_control, 2, 0, 0), false);
  Line().text("stand-in: the reset came back");
}

}
