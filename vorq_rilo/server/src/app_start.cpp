// The program's first thread, from the loader stack into the program: the
// ELF loading with the local model, the initial stack, and the switch.

#include <cstdlib>

#include "initial_stack.h"
#include "loader.h"
#include "q7/dbg.h"
#include "q7/kip_clock.h"
#include "q7/re/ldr/elf_loader.h"
#include "q7/re/rm.h"
#include "q7/runtime_error.h"
#include "q7/task_proto.h"
#include "q7/thread_proto.h"
#include "thread_block.h"
#include "thread_ops.h"

// Loads the program's ELF file into the shared task, builds its first stack and jumps to it.
// rilo_app_entry enters the thread block, lets load place the image and fill the start
// information, passes that to build_stack and gives the resulting stack pointer and entry to
// rilo_enter_program. rilo_leave_loader_stack then cleans up from the program's stack, reading the
// start flags from the static started. An exception before the switch ends in the fatal message
// and exit code 1.
extern "C" [[noreturn]] void rilo_enter_program(std::uint32_t sp, std::uint32_t entry);
extern "C" void rilo_leave_loader_stack();

namespace Rilo {

namespace {

Vorq::Dbg const ldr_dbg{ Debug_ldr, "vorq_rilo", "ldr" };
Vorq::Error_printer const fatal{ Vorq::Error_printer::Fatal, "vorq_rilo" };

using Loader_core = Ldr::Elf_loader<Local_app_model, Vorq::Dbg>;

unsigned count(char **v)
{
  // A null vector counts as empty.
  unsigned n = 0;
  while (v && v[n])
    ++n;
  return n;
}

// The loader's strings as the program's words: the task is shared, so a
// pointer is an address as the program sees it.
std::uint32_t *as_words(char **v, unsigned n)
{
  // The extra word keeps the size above zero for an empty vector, so null can only mean that
  // memory ran out. It stays unset: the callers pass the count along.
  auto *w = static_cast<std::uint32_t *>(std::malloc((n + 1) * sizeof(std::uint32_t)));
  if (!w)
    throw Q7::Runtime_error(-12, "vorq_rilo: initial stack");
  for (unsigned i = 0; i < n; ++i)
    w[i] = std::uint32_t(reinterpret_cast<std::uintptr_t>(v[i]));
  return w;
}

std::uint32_t build_stack(Ldr::Prog_start_info const &info)
{
  Loader &l = loader;
  unsigned const argc = unsigned(l.argc), envc = count(l.envp);
  std::uint32_t *argv = as_words(l.argv, argc), *envp = as_words(l.envp, envc);
  Initial_stack_args a{};
  a.env_record = std::uint32_t(reinterpret_cast<std::uintptr_t>(l.env));
  a.kip = info.kip_address;
  a.aux_record = std::uint32_t(reinterpret_cast<std::uintptr_t>(l.aux));
  // A zero address in the start information stands for no program headers, and below a zero
  // dyn_entry for no interpreter.
  a.has_phdrs = info.dyn_phdr != 0;
  a.phdr = info.dyn_phdr;
  a.phnum = info.dyn_phnum;
  a.has_interpreter = info.dyn_entry != 0;
  a.entry = info.dyn_entry;
  a.interp_base = info.interp_base;
  a.envp = envp;
  a.envc = envc;
  a.argv = argv;
  a.argc = argc;
  // The same memory twice: as a pointer to write through and as the address the program will see.
  Stack_window const w{ reinterpret_cast<std::uint8_t *>(std::uintptr_t(info.stack_addr)),
                        info.stack_addr, info.stack_size };
  Stack_result const r = build_initial_stack(w, info.stack_top(), a);
  // Both arrays are freed before the error check, so the throw below does not leak them.
  std::free(argv);
  std::free(envp);
  if (r.error)
    throw Q7::Runtime_error(r.error, "vorq_rilo: initial stack");
  return r.sp;
}

Ldr::Prog_start_info load(Ipc_local_ops &ops)
{
  Loader &l = loader;
  Ldr::Prog_start_info info;
  info.loader_flags = l.aux->loader_flags;
  info.debug_level = l.aux->debug_level;
  info.pie_base = l.aux->image_base;
  info.kip_address = std::uint32_t(q7_kip_address);
  Local_app_model app(ops, info);
  Loader_core core;
  core.read_program_info(app, l.file, ldr_dbg);
  app.alloc_stack();
  core.load(app, l.file, l.binary(), ldr_dbg);
  // The KIP goes to the address already noted in info.kip_address, which build_stack later passes
  // to the program.
  app.attach_kip(Q7::Cap(l.aux->kip_ds), std::uint32_t(q7_kip_address));
  // The program receives this same environment record through its stack, so its region map and
  // main thread must be set before it starts.
  l.env->rm = l.map_gate.cap();
  l.env->main_thread = l.app_thread.cap();
  return info;
}

// Static because rilo_leave_loader_stack still needs the flags when the loader stack, and every
// local on it, is gone.
Ldr::Prog_start_info started;

}

extern "C" void rilo_app_entry()
{
  Loader &l = loader;
  enter_thread_block(l.app_thread_pointer);
  try {
    Ipc_local_ops ops(l.map_gate, Q7::Cap(l.env->mem_alloc), l.env->caps);
    started = load(ops);
    std::uint32_t const sp = build_stack(started);
    // Does not return, so the destructor of ops never runs on success and the code behind the try
    // block is reached only after an exception.
    rilo_enter_program(sp, started.entry);
  } catch (Q7::Runtime_error const &e) {
    if (ldr_dbg.is_on())
      ldr_dbg.printf("%s: %ld\n", e.extra_str() ? e.extra_str() : "", e.err_no());
  } catch (...) {
  }
  fatal.printf("Could not load binary '%s'.\n", l.binary());
  std::exit(1);
}

}

using namespace Rilo;

// Runs on the program's stack: the loader stack goes from both maps and
// its slot back to the allocator, then the thread takes the program's
// start flags.
extern "C" void rilo_leave_loader_stack()
{
  Loader &l = loader;
  Q7::Cap ds;
  // Must not run on the loader stack, whose pages go away here. The capability is freed only after
  // both maps have dropped the region.
  Vorq::Rm(l.map_gate).detach(l.loader_stack_at, 1, &ds, Q7::Cap(Q7_TASK_CAP), 0x2);
  Vorq::Rm(l.kiv_rm).detach(l.loader_stack_at, 1, &ds, Q7::Cap(), 0x2);
  Vorq::cap_alloc->free(l.loader_stack, Q7::Cap(Q7_TASK_CAP), Q7_UNMAP_SELF);
  if (!started.ex_regs_flags)
    return;
  // Both register arguments say keep, so only the flags change and the thread goes on from here.
  if (long e = ex_regs(l.app_thread, q7_umword_t(Q7_THREAD_KEEP), q7_umword_t(Q7_THREAD_KEEP),
                       started.ex_regs_flags);
      e < 0) {
    fatal.printf("Could not load binary '%s'.\n", l.binary());
    std::exit(1);
  }
}
