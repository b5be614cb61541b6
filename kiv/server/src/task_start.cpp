/*
 * Makes a program's kernel task and thread and sets them going, in two steps that must run in this
 * order. create_task registers the program's object, has the factory fill two fresh slots and
 * writes the UTCB area from the factory's reply back into info. The start record takes its UTCB
 * address from that info, so it has to be written between the two steps. start_task then maps the
 * program's capabilities into its task, binds the thread and gives it its scheduling parameters,
 * entry and stack pointer.
 */
#include "task_start.h"

#include "allocator.h"
#include "kernel_ops.h"
#include "app_task.h"
#include "dataspace.h"
#include "name_space.h"
#include "object_pool.h"
#include "q7/kernel_stubs.h"
#include "q7/protocols.h"
#include "q7/runtime_error.h"
#include "q7/task_proto.h"
#include "q7/thread_proto.h"
#include "region_map.h"
#include "root_setup.h"
#include "start_record.h"
#include "start_state.h"

namespace Kiv {

namespace {

enum : q7_umword_t
{
  Factory_task = q7_umword_t(-11),
  Factory_thread = q7_umword_t(-12),
  Fpage_arg = 0x40003,          // a flexpage value follows
  Rcv_cap_into = 0xa,
  Full_rights = 0x37,
  Op_map = 0,
  Own_task_item = Q7_TASK_CAP | Full_rights,
  Op_control = 0x01210000,      // set pager, set exception handler, bind
  Op_ex_regs = 1,
  Thread_run_rights = 0x4,
  Page_base = 0xfffff000,
  Order_shift = 6,
  Order_bits = 0x3f,
  Fpage_mem = 0x10,
  Gate_bind_right = 0x20,       // of a map item's control word: the gate's bind
  Start_priority = 2,
};

void check(q7_msgtag_t r, q7_utcb const *u)
{
  if (long e = Q7::reply_failure(r, u))
    Q7::throw_error_code(e, "");
}

// Names the slot in the buffer registers, so that the new object's capability arrives there with
// the reply.
q7_msgtag_t factory_call(Q7::Cap slot, unsigned words, q7_utcb *u)
{
  u->br[0] = 0;
  u->br[1] = slot.cap() | Rcv_cap_into;
  return Q7::call(Q7::Cap(kiv_env.factory), q7_msgtag(Q7_PROTO_FACTORY, words, 0, 0), u).tag;
}

// Object rights beyond the flexpage's go with the map item: none but for
// the gate a program serves itself.
void map_into(Q7::Cap task, q7_umword_t dest, Q7::Cap source, q7_utcb *u,
              q7_umword_t object_rights = 0)
{
  // Optional sources, such as an absent region map or debug events, come in as invalid and leave
  // their destination unmapped.
  if (!source.is_valid())
    return;
  u->mr[0] = Op_map;
  u->mr[1] = dest | Q7_ITEM_MAP | object_rights;
  u->mr[2] = (source.cap() & Page_base) | Full_rights;
  u->mr[3] = Q7_ITEM_MAP;
  u->mr[4] = Own_task_item;
  check(Q7::call(task, q7_msgtag(Q7_PROTO_TASK, 3, 1, 0), u).tag, u);
}

void map_capabilities(App_task *app, Ldr::Prog_start_info const &info, Name_space const &root,
                      Served_gate const &served, q7_utcb *u)
{
  Q7::Cap const task = app->task();
  struct { q7_umword_t dest; Q7::Cap source; } const fixed[] = {
    { Cap_task, task },
    { Cap_factory, Q7::Cap(kiv_env.factory) },
    { Cap_thread, app->thread() },
    { Cap_scheduler, Q7::Cap(kiv_env.scheduler) },
    { Cap_parent, app->obj_cap() },
    { Cap_log, Q7::Cap(kiv_env.log) },
    { Cap_rm, app->rm() ? app->rm()->obj_cap() : Q7::Cap() },
    { Cap_mem_alloc, app->allocator()->obj_cap() },
    { Cap_dbg_events, info.dbg_events ? Q7::Cap(info.dbg_events) : Q7::Cap() },
    { Cap_kip_ds, root_objects.kip_dataspace->obj_cap() },
  };
  for (auto const &f : fixed)
    map_into(task, f.dest, f.source, u);
  // kmon goes to its own slot without raising the counter, so the selectors match those the start
  // record lists. The order of for_each must therefore be that of the names given to
  // write_start_record.
  unsigned slot = 0;
  root.for_each([&](Entry const *e) {
    q7_umword_t dest = Cap_kdebug;
    if (!e->name().equals("kmon"))
      dest = Cap_first_named + (slot++ << 12);
    map_into(task, dest, e->cap(), u);
  });
  // After the loop slot is the count of numbered entries, so the served gate gets the next
  // selector: after two of them, 0x18000.
  if (served.gate)
    map_into(task, Cap_first_named + (slot << 12), Q7::Cap(served.gate), u, Gate_bind_right);
}

}

void create_task(App_task *app, Ldr::Prog_start_info *info, q7_utcb *u)
{
  Object_pool *pool = app->pool();
  // Comes first, because map_capabilities later hands the object's gate to the program as its
  // parent.
  pool->register_object(app);
  Q7::Cap const task = pool->slots()->alloc(), thread = pool->slots()->alloc();
  // Stored before the check, so that app knows a slot that was had even when the other is missing.
  app->set_slots(task, thread);
  // Without a slot the factory's reply would name nothing: the program
  // would start without its task or thread.
  if (!task.is_valid() || !thread.is_valid())
    throw Q7::Out_of_memory();

  u->mr[0] = Factory_task;
  u->mr[1] = Fpage_arg;
  u->mr[2] = (info->utcb_area_start & Page_base) | q7_umword_t(info->utcb_area_order) << Order_shift
             | Fpage_mem;
  check(factory_call(task, 3, u), u);
  // The reply has the layout of the request: 0xb3000310 gives base 0xb3000000 and order 0x310 >> 6
  // = 12.
  info->utcb_area_start = u->mr[0] & Page_base;
  info->utcb_area_order = uint8_t((u->mr[0] >> Order_shift) & Order_bits);

  u->mr[0] = Factory_thread;
  check(factory_call(thread, 1, u), u);
}

void start_task(App_task *app, Ldr::Prog_start_info const &info, Name_space const &root,
                Served_gate const &served, uint32_t sp, q7_utcb *u)
{
  map_capabilities(app, info, root, served, u);
  // The map's gate lives by the program's capability from now on: a
  // deletion interrupt after the task is gone takes the map with it.
  if (Region_map *rm = app->rm())
    drop_own_reference(rm->obj_cap(), u);

  // The pager and exception handler are given as the selector inside the program's own task, which
  // is why its capabilities are mapped before this.
  u->mr[0] = Op_control;
  u->mr[1] = Cap_rm;
  u->mr[2] = Cap_rm;
  u->mr[3] = 0;
  u->mr[4] = 0;
  u->mr[5] = info.utcb_area_start;
  u->mr[6] = Q7_ITEM_MAP;
  u->mr[7] = (app->task().cap() & Page_base) | Full_rights;
  check(Q7::call(app->thread(), q7_msgtag(Q7_PROTO_THREAD, 6, 1, 0), u).tag, u);

  q7_sched_param const p = { 0xff000000, 1, Start_priority, 0 };
  check(q7_scheduler_run_thread(kiv_env.scheduler, app->thread().cap() | Thread_run_rights, &p, u),
        u);

  // Comes last, since from its entry on the program may use its capabilities, UTCB and start
  // record at once.
  u->mr[0] = info.ex_regs_flags | Op_ex_regs;
  u->mr[1] = info.entry;
  u->mr[2] = sp;
  Q7::call(app->thread(), q7_msgtag(Q7_PROTO_THREAD, 3, 0, 0), u);
}

}
