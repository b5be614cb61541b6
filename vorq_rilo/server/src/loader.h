#pragma once
// The loader's process-wide state: what start-up found and built, shared
// by the server thread and, while it loads, the program's first thread.

#include "board_ops.h"
#include "loader_map.h"
#include "q7/re/env.h"
#include "q7/re/util/bitmap_cap_alloc.h"

namespace Rilo {

enum : std::uint32_t
{
  Image_base = 0xb0000000,
  Cap_own_task = 0x1000,
  Cap_own_thread = 0x3000,
};

enum Debug_level_bit : unsigned
{
  Debug_boot = 0x4,
  Debug_ldr = 0x80,
};

struct Aux_record
{
  std::uint32_t binary;
  std::uint32_t kip_ds;
  std::uint32_t debug_level;
  std::uint32_t loader_flags;
  std::uint32_t image_base;
};

struct Loader
{
  Vorq::Env *env = nullptr;
  Aux_record const *aux = nullptr;
  Q7::Cap kiv_rm;                 // the root task's map of this task
  Loader_map *map = nullptr;
  Console_printer printer;

  // The program's first thread and what it loads with.
  Q7::Cap app_thread;
  Q7::Cap map_gate;
  Q7::Cap remote_gate;
  Q7::Cap file;
  Q7::Cap loader_stack;
  std::uint32_t loader_stack_at = 0;
  std::uintptr_t app_thread_pointer = 0;
  int argc = 0;
  char **argv = nullptr;
  char **envp = nullptr;

  char const *binary() const
  {
    return aux ? reinterpret_cast<char const *>(std::uintptr_t(aux->binary)) : "";
  }
};

// Built by the first initialiser of all.
extern Loader loader;

// The program's first thread on the loader stack: loads the program and
// starts it, or ends the task.
extern "C" [[noreturn]] void rilo_app_entry();

}
