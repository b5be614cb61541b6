/*
 * Does the memory work of loading a program from outside its task: it views file bytes, creates
 * and fills dataspaces, and places regions in the program's region map. The stack steps share one
 * writer and need their order: alloc_stack points it at the stack's top, prog_init pushes the
 * argument strings through it, and write_start_record adds the record and yields the first stack
 * pointer. Failures are thrown, except that a file view comes back null and a failed reservation
 * as an error code.
 */
#include "kiv_app_model.h"
#include "error_codes.h"

#include <string.h>

#include "allocator.h"
#include "app_task.h"
#include "boot_fs.h"
#include "kiv_dbg.h"
#include "name_space.h"
#include "q7/runtime_error.h"
#include "region_map.h"

namespace Kiv {

namespace {

enum : unsigned { Max_names = 64 };

[[noreturn]] void malformed()
{
  throw Q7::Runtime_error(Err_invalid, "malformed elf file");
}

}

uint64_t Kiv_app_model::ds_size(Dataspace d) const
{
  return d->size();
}

uint8_t const *Kiv_app_model::local_attach_ds(Dataspace d, uint32_t size, uint32_t offset)
{
  Addr a, n;
  // Summing in 64 bits keeps a large offset from wrapping past the size check: 0xfffff000 plus
  // 0x2000 is 0x100001000, not 0x1000.
  if (uint64_t(offset) + size > d->size() || d->copy_address(offset, Kiv::Dataspace::For_read, &a, &n) < 0
      || n < size)
    return nullptr;
  return reinterpret_cast<uint8_t const *>(a);
}

Kiv_app_model::Dataspace Kiv_app_model::alloc_ds(uint32_t size)
{
  Dataspace d = _app->allocator()->create_dataspace(long(size), 0, 0, 0, ~Addr(0));
  if (!d)
    throw Q7::Runtime_error(Err_nomem, "ELF loader could not allocate memory");
  return d;
}

void Kiv_app_model::copy_ds(Dataspace dst, uint32_t dst_offset, Dataspace src,
                            uint32_t src_offset, uint32_t size)
{
  // A copy that fell short would leave zeros where the file has bytes.
  if (dst->copy(dst_offset, src, src_offset, size) < size)
    malformed();
}

void Kiv_app_model::prog_attach_ds(uint32_t addr, uint32_t size, Dataspace ds, uint32_t offset,
                                   unsigned flags, char const *name, uint32_t name_offset,
                                   char const *error)
{
  Region_map *rm = _app->rm();
  q7_umword_t start = addr;
  // The handler keeps only the region bits of the flags, while attach gets them whole. A null ds
  // is allowed: the UTCB area is attached without one.
  Rm_handler const h(Ds_ref(ds), Q7_CAP_NONE, offset,
                     uint16_t(flags & Vorq::Util::Attach_region_mask));
  // The name as a client would send it, with its terminating zero.
  if (!rm || rm->attach(&start, size, h, flags, 0, name, unsigned(strlen(name) + 1), name_offset) < 0)
    throw Q7::Runtime_error(Err_nomem, error);
}

long Kiv_app_model::prog_reserve_area(uint32_t *start, uint32_t size, unsigned flags,
                                      unsigned char align)
{
  Region_map *rm = _app->rm();
  q7_umword_t s = *start;
  if (!rm || rm->reserve_area(&s, size, flags, align) < 0)
    return Err_nomem;
  *start = s;
  return 0;
}

Kiv_app_model::Dataspace Kiv_app_model::open_file(char const *path)
{
  Dataspace d = root_ns_open(&root_name_space(_app->pool()), Text{ path, strlen(path) });
  if (!d)
    throw Q7::Runtime_error(Err_noent, path);
  return d;
}

void Kiv_app_model::alloc_stack()
{
  _stack = _app->allocator()->create_dataspace(long(_info.stack_size), 0, 0, 0, ~Addr(0));
  Addr a, n;
  if (_stack->copy_address(_info.stack_size - Stack_writer::Page, Kiv::Dataspace::For_write, &a, &n) < 0
      || n < Stack_writer::Page)
    throw Q7::Runtime_error(Err_nomem, "ELF loader could not allocate memory");
  // The writer starts at one place under two addresses: the end of the page in the root task's
  // view, and the stack top as the program will see it.
  _writer = Stack_writer(reinterpret_cast<uint8_t *>(a) + Stack_writer::Page, _info.stack_top());
}

void Kiv_app_model::prog_init(unsigned debug_level, unsigned loader_flags)
{
  if (dbg_info.is_on())
    dbg_info.printf("loading '%.*s'\n", int(_name.len), _name.p);
  _strings = push_arguments(_writer, _name, _args);
  _writer.align(8);
  _info.debug_level = debug_level;
  _info.loader_flags = loader_flags;
}

uint32_t Kiv_app_model::write_start_record()
{
  Text names[Max_names];
  unsigned count = 0;
  // Overflow is noted during the walk and thrown after it, so no record is written with a name
  // left out. A served gate needs a place too: 64 entries and a gate are one too many.
  bool too_many = false;
  root_name_space(_app->pool()).for_each([&](Entry const *e) {
    if (count < Max_names)
      names[count++] = e->name();
    else
      too_many = true;
  });
  if (_served.gate)
    {
      if (count < Max_names)
        names[count++] = _served.name;
      else
        too_many = true;
    }
  if (too_many)
    throw Q7::Bounds_error("start record beyond the stack's top page");
  Start_record_input const in{ _strings, &_info, names, count };
  return Kiv::write_start_record(_writer, in);
}

}
