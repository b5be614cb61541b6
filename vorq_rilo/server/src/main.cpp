// The loader: copies the root task's map of its task, opens the program,
// starts the program's first thread on a loader stack and then serves the
// task for its whole life.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_mark.h"
#include "launch.h"
#include "loader.h"
#include "q7/dbg.h"
#include "q7/runtime_error.h"
#include "server.h"
#include "thread_ops.h"

namespace Rilo {

namespace {

enum : unsigned { Initial_level = 3, Debug_name_chars = 13, Server_priority = 255 };

Vorq::Dbg const boot{ Debug_boot, "vorq_rilo", nullptr };
Vorq::Error_printer const fatal{ Vorq::Error_printer::Fatal, "vorq_rilo" };

// The debugger knows the loader's thread as "#" and the program's name,
// the task by the name alone.
void name_self(char const *binary)
{
  // Cuts after the first "rom/" anywhere in the path, so "rom/hello" becomes "hello"; a path
  // without it is kept from its start.
  if (char const *rom = std::strstr(binary, "rom/"))
    binary = rom + 4;
  char name[Debug_name_chars + 2] = "#";
  // Appends at most 13 characters and then a zero: with the "#" that makes 15 bytes, just the size
  // of the array.
  std::strncat(name, binary, Debug_name_chars);
  set_debug_name(Q7::Cap(Cap_own_thread), name);
  // Skips the "#", so thread and task share one buffer.
  set_debug_name(Q7::Cap(Cap_own_task), name + 1);
}

[[noreturn]] void assertion(char const *expression)
{
  std::fprintf(stderr, "Assertion failed: %s (vorq_rilo/server/src/main: void insert_regions())\n",
               expression);
  std::abort();
}

// Neither failure returns: one aborts, the other exits with 1. main goes on only when
// insert_regions gave no error.
void copy_regions()
{
  Kiv_map kiv(loader.kiv_rm);
  long const e = insert_regions(kiv, *loader.map);
  // Copy_overrun is negative too, so it must be tested before the general error below.
  if (e == Copy_overrun)
    assertion("n <= Max_num_regions");
  if (e < 0) {
    std::fputs("vorq: error while initializing region mapper\n", stderr);
    std::exit(1);
  }
}

Signal_manager signals;

}

}

using namespace Rilo;

int main(int argc, char **argv, char **envp)
{
  Loader &l = loader;
  // A fixed level serves until aux has been checked; the real one is read through that pointer
  // further down.
  Vorq::Dbg::level = Initial_level;
  l.argc = argc;
  l.argv = argv;
  l.envp = envp;
  // Everything below dereferences env and aux without testing them again.
  if (!l.env || !l.aux) {
    fatal.printf("invalid AUX vectors...\n");
    return 1;
  }
  print_loader_start(argc, argv);
  Q7::Cap const server_thread(l.env->main_thread);
  name_self(l.binary());
  Vorq::Dbg::level = l.aux->debug_level;
  if (boot.is_on())
    boot.printf("adding regions from remote region mapper\n");
  copy_regions();

  if (boot.is_on())
    boot.printf("load binary '%s'\n", l.binary());
  Ns_paths paths;
  // Whatever negative code open_path gave, the error thrown carries -2 and the path.
  if (long e = open_path(l.env->caps, l.binary(), paths, Open_timeout_ms, &l.file); e < 0)
    Q7::throw_error_code(-2, l.binary());
  add_debug_image(l.aux->image_base, l.binary());

  // Static, because the objects point at each other and the loader's map keeps a pointer into
  // remote for its detach callback.
  static Rilo_server server;
  static Vorq::Util::Object_registry registry(l.env, &server);
  static Remote_access_object remote(*l.map);
  launch(Served_objects{ registry, signals, remote });
  run_thread(Q7::Cap(l.env->scheduler), server_thread, Server_priority);

  if (boot.is_on())
    boot.printf("Start server loop\n");
  server.loop(&registry, q7_current_utcb());
}
