#pragma once
// How the root task's ELF loader builds a program in a new task from
// outside: file views are the root task's own addresses of the boot
// module, segments and the stack are dataspaces of the program's
// allocator, regions go straight into the program's region map, and the
// start record is written through the root task's view of the stack's
// top page.

#include <stdint.h>

#include "q7/re/ldr/prog_start_info.h"
#include "start_record.h"
#include "text.h"

namespace Kiv {

class App_task;
class Dataspace;

class Kiv_app_model
{
public:
  using Dataspace = Kiv::Dataspace *;

  Kiv_app_model(App_task *app, Text name, Text args) : _app(app), _name(name), _args(args) {}

  // What the ELF core asks for.
  uint64_t ds_size(Dataspace d) const;
  // The root task's address of [offset, offset + size) when those bytes
  // lie in one piece of the dataspace, else null.
  uint8_t const *local_attach_ds(Dataspace d, uint32_t size, uint32_t offset);
  void local_detach_ds(uint8_t const *, uint32_t) {}
  Dataspace alloc_ds(uint32_t size);
  void copy_ds(Dataspace dst, uint32_t dst_offset, Dataspace src, uint32_t src_offset,
               uint32_t size);
  void prog_attach_ds(uint32_t addr, uint32_t size, Dataspace ds, uint32_t offset, unsigned flags,
                      char const *name, uint32_t name_offset, char const *error);
  long prog_reserve_area(uint32_t *start, uint32_t size, unsigned flags, unsigned char align);
  Dataspace open_file(char const *path);
  Dataspace none() const { return nullptr; }
  Ldr::Prog_start_info &info() { return _info; }
  Served_gate &served() { return _served; }

  // The launch's own steps.
  void alloc_stack();
  void prog_init(unsigned debug_level, unsigned loader_flags);
  // The stack pointer the first thread starts with.
  uint32_t write_start_record();
  Dataspace stack() const { return _stack; }
  App_task *app() const { return _app; }

private:
  App_task *_app;
  Text _name;
  Text _args;
  Ldr::Prog_start_info _info;
  Dataspace _stack = nullptr;
  Stack_writer _writer{ nullptr, 0 };
  Pushed_strings _strings{};
  Served_gate _served;
};

}
