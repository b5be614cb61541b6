// The root task's start-up: the KIP and all free memory from the root
// pager, the page array over that memory, the command line from the boot
// information, and then the server loop for the rest of the system's life.

#include <cstdlib>
#include <cstring>

#include "allocator.h"
#include "boot_info.h"
#include "cpu_hotplug.h"
#include "ferlo_start.h"
#include "kiv_dbg.h"
#include "loader.h"
#include "object_pool.h"
#include "zero_memory.h"
#include "pages.h"
#include "q7/kernel_stubs.h"
#include "q7/kip_clock.h"
#include "q7/log.h"
#include "q7/out_stream.h"
#include "q7/runtime_error.h"
#include "root_pager_client.h"
#include "root_setup.h"
#include "server_loop.h"
#include "start_state.h"
#include "startup_mark.h"

extern "C" char __executable_start[];

namespace Kiv {

Start_state start_state;

namespace {

enum : q7_umword_t
{
  Main_thread_cap = 0x3000,
  Thread_run_rights = 0x4,
  Top_priority = 255,
  Slots_bias = 0x101,
  Slots = 8192,
  Page = 0x1000,
  Boot_info_touched = 9,       // the bytes of the record whose pages are read first
};

Vorq::Error_printer const fatal{ Vorq::Error_printer::Fatal, "KIV" };

std::uint32_t slot_bits[Slots / 32];
Vorq::Util::Cap_alloc slot_alloc(slot_bits, Slots, Slots_bias);

// The object pool with its deletion interrupt, made among the static
// objects; without it nothing that dies could be found.
struct Root_pool : Object_pool
{
  Root_pool() : Object_pool(&slot_alloc, Q7::Cap(Main_thread_cap))
  {
    if (char const *what = make_deletion_irq(q7_current_utcb()))
      {
        q7_log_write(Q7_KERNEL_LOG_CAP, what, std::strlen(what));
        std::exit(1);
      }
  }
} object_pool;

// Scheduler proxies learn from it how many CPUs there are and which came
// online.
Cpu_hotplug_server cpu_hotplug(&slot_alloc, Q7::Cap(Main_thread_cap), q7_current_utcb());

void raise_priority(q7_utcb *u)
{
  q7_sched_param const p = { 0xff000000, 1, Top_priority, 0 };
  q7_msgtag_t const r = q7_scheduler_run_thread(kiv_env.scheduler,
                                                Main_thread_cap | Thread_run_rights, &p, u);
  if ((q7_msgtag_has_error(r) || q7_msgtag_label(r) < 0) && dbg_warn.is_on())
    dbg_warn.printf("could not set scheduling priority\n");
}

// The root pager maps boot memory on first touch: the record's pages are
// read before anything takes them apart.
void touch_boot_info(Boot_memory const &mem, Addr record)
{
  if (!mem.holds(record, Boot_info_touched + 1))
    return;
  for (Addr p = record & ~Addr(Page - 1); p <= ((record + Boot_info_touched) & ~Addr(Page - 1));
       p += Page)
    (void)*reinterpret_cast<unsigned char const volatile *>(p);
}

void make_page_array(Memory_range const &range)
{
  Addr const pages = (range.max - range.min) >> 12;
  Addr const size = pages * sizeof(std::uint32_t);
  Addr const a = page_alloc().alloc(size, 0);
  if (!a)
    throw Q7::Out_of_memory();
  zero_words(a, size);
  Pages::pages = reinterpret_cast<std::uint32_t *>(a);
  Pages::base_addr = range.min;
  Pages::max_addr = range.max;
  if (dbg_info.is_on())
    dbg_info.printf("allocated %ld KByte for the page array @%p\n", long(size >> 10),
                    reinterpret_cast<void *>(a));
}

void find_user_space(Kip_view const &kip)
{
  for (unsigned i = 0; i < kip.mem_desc_count(); ++i)
    {
      Mem_desc const d = kip.mem_desc(i);
      if (d.type == Mem_desc::Conventional && d.is_virtual)
        {
          start_state.user_space_start = d.start;
          start_state.user_space_end = d.last;
        }
    }
  if (dbg_info.is_on())
    dbg_info.printf("virtual user address space [%lx-%lx]\n",
                    (unsigned long)start_state.user_space_start,
                    (unsigned long)start_state.user_space_end);
}

Text command_line(Kip_view const &kip, Boot_memory const &mem)
{
  if (dbg_boot.is_on())
    dbg_boot.printf("mbi @%p\n", reinterpret_cast<void *>(Addr(kip.user_ptr())));
  Boot_info::Cmdline_found const c = Boot_info::root_cmdline(mem, kip.user_ptr());
  if (!c.found && dbg_warn.is_on())
    dbg_warn.printf("No command line found, using default!\n");
  if (dbg_info.is_on())
    dbg_info.printf("cmdline: %.*s\n", int(c.text.len), c.text.p ? c.text.p : "");
  return c.text;
}

void start_up(q7_utcb *u)
{
  Vorq::Dbg::level = Initial_debug_level;
  if (dbg_info.is_on())
    dbg_info.printf("Hello world\n");
  raise_priority(u);

  Addr const kip_addr = varda0_map_kip(Pager_cap, 0, Whole_space_order, u);
  if (!kip_addr)
    {
      fatal.printf("could not map KIP\n");
      std::exit(1);
    }
  start_state.kip = kip_addr;
  q7_kip_address = kip_addr;
  if (dbg_boot.is_on())
    dbg_boot.printf("KIP @%p\n", reinterpret_cast<void *>(kip_addr));
  if (dbg_boot.is_on())
    dbg_boot.printf("UTCB @%p\n", static_cast<void *>(u));
  if (!u)
    kiv_exit(127);

  Kip_view const kip(reinterpret_cast<unsigned char const *>(kip_addr));
  Boot_memory const boot_mem(kip);
  touch_boot_info(boot_mem, kip.user_ptr());

  start_state.mapdb_available = q7_kip_feature(kip, "mapdb");
  page_alloc().give_back = start_state.mapdb_available;
  if (!start_state.mapdb_available && dbg_info.is_on())
    dbg_info.printf("Quarix mapdb not available! Memory cannot be given back!\n");

  Memory_range const range = find_memory(kip, page_alloc(), prestart_range, u);
  start_state.initial_free_memory = page_alloc().total();
  make_page_array(range);
  find_user_space(kip);
  parse_options(command_line(kip, boot_mem), &start_state.options);

  Allocator::initial_free_memory = start_state.initial_free_memory;
  Allocator::user_space_start = start_state.user_space_start;
  Allocator::user_space_end = start_state.user_space_end;
  Allocator::kip = kip.base();
  root_objects = make_root_objects(&object_pool, kip_addr, boot_mem, kip.user_ptr(),
                                   reinterpret_cast<Addr>(__executable_start) & ~Addr(Page - 1),
                                   start_state.user_space_end, u);
}

// An exception that escaped the start-up: out of memory ends the root task
// with 0, anything else as an abort.
void report_escape(Q7::Runtime_error const &e)
{
  fatal.print_raw("FATAL exception in KIV:\n");
  Q7::print_exception(Q7::err, e);
  fatal.print_raw("... terminated\n");
}

// Runs one step of the start-up; an escaping exception ends the root
// task: out of memory as main's return, anything else as an abort.
bool run_step(void (*step)(q7_utcb *), q7_utcb *u)
{
  try
    {
      step(u);
      return true;
    }
  catch (Q7::Out_of_memory const &e)
    {
      fatal.printf("Memory exhausted and not handled\n");
      report_escape(e);
      return false;
    }
  catch (Q7::Runtime_error const &e)
    {
      report_escape(e);
      kiv_exit(127);
    }
}

void start_init_program(q7_utcb *)
{
  Start_options const &o = start_state.options;
  if (o.ferlo_runs)
    start_with_ferlo(&object_pool, o.ferlo_runs);
  else
    Loader::start(&object_pool, o.init_program, o.init_arguments);
}

}

}

int main()
{
  using namespace Kiv;
  q7_utcb *u = q7_current_utcb();
  if (!run_step(start_up, u))
    return 0;
  startup_done();
  if (!run_step(start_init_program, u))
    return 0;
  server_loop(u);
}
