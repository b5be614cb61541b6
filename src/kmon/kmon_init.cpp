// The debugger's set-up: categories before modules, the modules in the
// order whose reverse the lookup and the help screen follow, then the
// trap hook that makes the debugger live.

#include "kmon/kmon_init.h"

#include "kern/kmon_hooks.h"
#include "kern/arm/generic_timer.h"
#include "kmon/breakpoints.h"
#include "kmon/cpu_views.h"
#include "kmon/dump_view.h"
#include "kmon/gzip_console.h"
#include "kmon/irq_view.h"
#include "kmon/kmon_console_buffer.h"
#include "kmon/kmon_general.h"
#include "kmon/kmon_info.h"
#include "kmon/mapdb_view.h"
#include "kmon/kmon_mem.h"
#include "kmon/kmon_module.h"
#include "kmon/kmon_objects_init.h"
#include "kmon/kmon_options.h"
#include "kmon/kmon_printers.h"
#include "kmon/kmon_state.h"
#include "kmon/kmon_test_fault.h"
#include "kmon/kobject_arg.h"
#include "kmon/kobject_browser.h"
#include "kmon/object_mappings.h"
#include "kmon/perf_commands.h"
#include "kmon/system_report.h"
#include "kmon/ptab_view.h"
#include "kmon/log_commands.h"
#include "kmon/log_view.h"
#include "kmon/tbuf.h"
#include "kmon/tbuf_dump.h"
#include "kmon/tbuf_format.h"
#include "kmon/tbuf_view.h"
#include "kmon/tbuf_init.h"
#include "kmon/tbuf_log_request.h"
#include "kmon/tcb_view.h"
#include "kmon/timeout_view.h"
#include "kmon/thread_list.h"
#include "types/static_object.h"

namespace {

// These are built by explicit construct calls in init_categories, so none of them may be used
// before kmon_init has made that call.
Static_object<Kmon_category> general, info, monitoring, debugging, misc;

// The empty first nodes of the hook lists.
Kmon_hook enter_sentinel = { nullptr, nullptr };
Kmon_hook leave_sentinel = { nullptr, nullptr };

void init_categories()
{
  general.construct("GENERAL", "general debugger commands", 0);
  info.construct("INFO", "information about kernel state", 1);
  monitoring.construct("MONITORING", "monitoring kernel events", 2);
  debugging.construct("DEBUGGING", "real debugging stuff", 3);
  misc.construct("MISC", "misc debugger commands", 2000);
}

}

void kmon_init()
{
  // Both lists receive their empty node before any set-up function below runs, so a hook added by
  // one of those joins a list that has already been begun.
  dbg_add_hook(&kmon_state.enter_hooks, &enter_sentinel);
  dbg_add_hook(&kmon_state.leave_hooks, &leave_sentinel);
  kmon_init_objects();
  init_categories();
  kmon_init_kobject_browser();
  kmon_init_general();
  kmon_init_irq_view();
  kmon_init_options();
  kmon_init_thread_list();
  kmon_init_info();
  kmon_register_kobject_arg();
  kmon_init_console_buffer();
  kmon_init_dump();
  kmon_init_perf_commands();
  kmon_init_cpu_views();
  kmon_init_tcb_view();
  kmon_init_timeout_view();
  kmon_init_object_mappings();
  kmon_init_ptab_view();
  kmon_init_mapdb_view();
  kmon_init_system_report();
  kmon_init_breakpoints();
  // Gives the memory window its page-table entry. Until this has run, access_ptr, peek and poke
  // fail for a physical address that the kernel's own mapping does not cover.
  Kmon::init_window();
#ifdef Q7_TEST_BUILD
  kmon_init_test_fault();
#endif
  kmon_register_push_console();
  tbuf_init();
  kmon_init_gzip_console();
  tbuf_hooks.direct_print = tbuf_print_direct;
  kmon_init_log_view();
  kmon_init_log_commands();
  kmon_init_tbuf_dump();
  kmon_init_tbuf_view();
  kmon_init_log_event_requests();
  // Stores the address of the timer's scaler, not a copy of its values, so whoever reads through
  // kmon_ns_scale sees the scaler itself.
  kmon_ns_scale = &Generic_timer::ns_scaler();
  // Must stay the last step: from this store on a trap can reach dbg_enter, which then finds the
  // categories, the modules, the memory window and the tbuf hooks in place.
  kmon_trap_hook = dbg_enter;
}
