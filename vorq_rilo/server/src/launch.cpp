/*
 * Prepares and starts the program's first thread, with the shared loader state carrying each
 * step's result to the later ones. The stack comes first, then the gates of the served objects,
 * then the thread with its own handler. The register call that gives the thread its entry point
 * and stack pointer is the last step, so gates, handler and thread block are in place before it
 * runs.
 */
#include "launch.h"

#include <cstdlib>
#include <cstring>

#include "loader.h"
#include "q7/dbg.h"
#include "q7/kernel_stubs.h"
#include "q7/re/mem_alloc.h"
#include "q7/re/rm.h"
#include "q7/runtime_error.h"
#include "signal_board.h"
#include "thread_block.h"
#include "thread_ops.h"

namespace Rilo {

namespace {

enum : q7_umword_t
{
  Loader_stack_size = 8192,
  Loader_stack_hint = 0xb0200000,
  Region_rw = 0x6,
  Ds_rights_rw = 0x5,
  Page_order = 12,
  Utcb_size = 0x200,
  App_priority = 2,
  App_thread_id = 2,
};

Vorq::Error_printer const fatal{ Vorq::Error_printer::Fatal, "vorq_rilo" };

// The text is used as a format and needs exactly one %s, which receives the binary's name.
[[noreturn]] void stack_failure(char const *what)
{
  fatal.printf(what, loader.binary());
  std::exit(1);
}

// The stack the program's first thread loads on, in both maps at one
// place; answers its initial stack pointer. A stack that cannot be had
// ends the task: without it no program runs.
std::uint32_t make_loader_stack()
{
  Loader &l = loader;
  Q7::Cap const slot = Vorq::cap_alloc->alloc();
  if (!slot.is_valid())
    stack_failure("Could not allocate loader stack (%s).\n");
  if (Vorq::Mem_alloc(Q7::Cap(l.env->mem_alloc)).alloc(Loader_stack_size, slot, 0, 0) < 0)
    stack_failure("Could not allocate loader stack (%s).\n");
  q7_umword_t start = Loader_stack_hint;
  // A hint outside the map's limits falls back to the lower limit; the search flag then lets
  // attach pick another free place and return it in start.
  if (start < l.map->lower_limit() || start > l.map->upper_limit())
    start = l.map->lower_limit();
  Vorq::Region_handler const h(slot, slot.cap(), 0, Region_rw);
  if (l.map->attach(&start, Loader_stack_size, h, Vorq::Util::Attach_search, Page_order, "", 0, 0) < 0)
    stack_failure("Could not attach loader stack (%s).\n");
  q7_umword_t at = start;
  // This attach passes no search flag, and any other address than start counts as failure, because
  // the stack pointer has to mean the same memory in both maps.
  if (long e = Vorq::Rm(l.kiv_rm).attach_named(&at, Loader_stack_size, Region_rw,
                                                Q7::Cap(slot.cap() | Ds_rights_rw), 0, Page_order,
                                                Q7::Cap(), "[loader-stack]", 0);
      e < 0 || at != start) {
    fatal.printf("Could not attach loader stack to remote region map (%ld, %s).\n", e,
                 l.binary());
    std::exit(1);
  }
  l.loader_stack = slot;
  l.loader_stack_at = std::uint32_t(start);
  // With start 0xb0200000 the last word is at 0xb0201ffc, and rounding down to 8 gives the stack
  // pointer 0xb0201ff8. The volatile store touches that top word now, before the thread uses the
  // stack.
  std::uint32_t const last = std::uint32_t(start + Loader_stack_size - 4);
  *reinterpret_cast<std::uint32_t volatile *>(std::uintptr_t(last)) = 0;
  return last & ~7u;
}

Q7::Cap registered(Vorq::Util::Object_registry &r, Q7::Epiface *o, char const *error)
{
  Q7::Cap const gate = r.register_object_new_gate(o);
  if (!gate.is_valid())
    throw Q7::Runtime_error(-12, error);
  return gate;
}

// Zero and positive results pass; a negative one is thrown as the error code itself.
void check(long e, char const *text)
{
  if (e < 0)
    throw Q7::Runtime_error(e, text);
}

char const *base_name(char const *path)
{
  char const *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void name_thread(Q7::Cap thread, char const *binary)
{
  char name[Q7_DEBUGGER_NAME_MAX + 1];
  // strncpy leaves a name that fills the buffer unterminated, so the last byte is set by hand.
  std::strncpy(name, base_name(binary), sizeof name - 1);
  name[sizeof name - 1] = 0;
  set_debug_name(thread, name);
}

}

void launch(Served_objects const &s)
{
  Loader &l = loader;
  std::uint32_t const sp = make_loader_stack();
  // The environment counts free slots by index, and a capability is the index shifted by 12: index
  // 0x20 becomes 0x20000. The increment keeps the slot from being handed out again.
  l.app_thread = Q7::Cap(l.env->first_free_cap << 12);
  ++l.env->first_free_cap;

  l.map_gate = registered(s.registry, l.map, "vorq_rilo: could not register Rm");
  Q7::Cap const signals = registered(s.registry, &s.signals,
                                     "vorq_rilo: could not register Signal_manager");
  l.env->unnamed = signals.cap();
  l.remote_gate = registered(s.registry, &s.remote,
                             "vorq_rilo: could not register Remote_access mechanism");
  s.signals.set_setup(board_signal_setup(*l.map));
  s.signals.set_registry(&s.registry);
  s.remote.set_end(board_end());

  check(create_thread(Q7::Cap(l.env->factory), l.app_thread), "vorq_rilo: Create app thread.");
  name_thread(l.app_thread, l.binary());
  q7_umword_t const utcb = l.env->first_free_utcb;
  l.env->first_free_utcb += Utcb_size;
  // The handler is made with new because it has to outlive this call. It gets the same utcb
  // address as setup_thread below, so both work on one area.
  auto *handler = new Thread_signal_handler(*l.map, s.signals, l.app_thread, utcb);
  Q7::Cap const handler_gate = registered(s.registry, handler,
                                          "vorq_rilo: cannot register sighandler");
  s.signals.add_thread(handler);
  check(setup_thread(l.app_thread, handler_gate, utcb), "vorq_rilo: Setup app thread.");
  handler->share_with_thread();
  check(run_thread(Q7::Cap(l.env->scheduler), l.app_thread, App_priority),
        "vorq_rilo: Set app priority.");

  // This comes before the thread is started, since from then on two threads can be inside the C
  // library.
  enable_libc_locks();
  l.app_thread_pointer = make_thread_block(App_thread_id);
  if (!l.app_thread_pointer)
    throw Q7::Runtime_error(-12, "vorq_rilo: Start app thread.");
  check(ex_regs(l.app_thread, q7_umword_t(reinterpret_cast<std::uintptr_t>(&rilo_app_entry)), sp, 0),
        "vorq_rilo: Start app thread.");
}

}
