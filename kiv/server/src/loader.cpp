/*
 * Builds a new task around the per-task loader's image and sets it running. Loader::start makes
 * the task object and puts the KIP address and the optional capabilities into the app model;
 * launch then takes that model through a fixed sequence, from reading the program info to starting
 * the thread. The model carries the stack, the start info and the served gate from step to step,
 * and an exception from a step passes straight up to the caller.
 */
#include "loader.h"

#include "allocator.h"
#include "app_task.h"
#include "kernel_ops.h"
#include "kiv_app_model.h"
#include "kip_view.h"
#include "kiv_dbg.h"
#include "name_space.h"
#include "q7/re/ldr/elf_loader.h"
#include "q7/task_proto.h"
#include "region_map.h"
#include "root_setup.h"
#include "start_state.h"
#include "startup_mark.h"
#include "task_start.h"

namespace Kiv {

namespace {

enum : unsigned
{
  Rights_rw = 6,
  Rights_rx = 5,
  Kip_size = 0x1000,
  Full_rights = 0x37,
};

char const Loader_path[] = "rom/vorq";

Vorq::Dbg const dbg_ldr{ 0x80, "KIV", "ldr" };

using Elf_loader = Ldr::Elf_loader<Kiv_app_model, Vorq::Dbg>;

void attach_fixed_regions(Kiv_app_model &app)
{
  Ldr::Prog_start_info const &info = app.info();
  app.prog_attach_ds(info.stack_addr, info.stack_size, app.stack(), 0, Rights_rw, "[stack]", 0,
                     "attaching stack segment");
  // The UTCB area has no dataspace behind it, and its size is a power of two: an order of 12 gives
  // 4096 bytes.
  app.prog_attach_ds(info.utcb_area_start, uint32_t(1) << info.utcb_area_order, nullptr, 0,
                     Rights_rw, "[utcb]", 0, "attaching utcb area");
  app.prog_attach_ds(info.kip_address, Kip_size, root_objects.kip_dataspace, 0, Rights_rx, "[kip]",
                     0, "attaching KIP segment");
}

void launch(Kiv_app_model &app, Dataspace *file, q7_utcb *u)
{
  Elf_loader loader;
  loader.read_program_info(app, file, dbg_ldr);
  app.alloc_stack();
  app.prog_init(start_state.options.vorq_debug_level, start_state.options.loader_flags);
  create_task(app.app(), &app.info(), u);
  loader.load(app, file, Loader_path, dbg_ldr);
  attach_fixed_regions(app);
  // The record takes the start info and the namespace as they stand now, so a change meant for the
  // program must be made before this line.
  uint32_t const sp = app.write_start_record();
  start_task(app.app(), app.info(), root_name_space(app.app()->pool()), app.served(), sp, u);
}

}

App_task *Loader::start(Object_pool *pool, Text name, Text args, Extra_caps const &extra)
{
  loader_start_mark();
  // A new parent for every start: the one of a program that exited is gone.
  App_task *task = new (&Kiv_alloc::instance())
    App_task(pool, &Allocator::root_allocator(pool), start_state.user_space_start,
             start_state.user_space_end);
  task->rm()->reserve_kip_ranges(Kip_view(reinterpret_cast<unsigned char const *>(start_state.kip)));
  if (dbg_info.is_on())
    dbg_info.printf("Starting: %.*s %.*s\n", int(name.len), name.p, int(args.len), args.p);
  Kiv_app_model app(task, name, args);
  app.info().kip_address = start_state.kip;
  // An extra the caller left out is an invalid capability, and the model's default then stands;
  // the served name reaches the start record only if its gate is set here.
  if (extra.dbg_events.is_valid())
    app.info().dbg_events = extra.dbg_events.cap();
  if (extra.served_gate.is_valid())
    app.served() = Served_gate{ extra.served_name, extra.served_gate.cap() };
  q7_utcb *u = q7_current_utcb();
  launch(app, app.open_file(Loader_path), u);
  if (task->task().is_valid())
    add_debugger_image(task->task().cap() | Full_rights, app.info().pie_base, "vorq", u);
  return task;
}

}
