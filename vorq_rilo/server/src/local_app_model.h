#pragma once
// The app model the loader loads a program with: files are viewed in the
// loader's own address space, which is the program's, and every segment,
// area and the stack go into the program's region map (the loader's own,
// reached by IPC from the thread that loads).

#include <cstdint>

#include "q7/ipc.h"
#include "q7/re/ldr/prog_start_info.h"

namespace Rilo {

// The calls the model makes; each answers 0 or a negative code.
class Local_ops
{
public:
  virtual long attach(q7_umword_t *start, q7_umword_t size, q7_umword_t flags, Q7::Cap ds,
                      std::uint64_t offset, unsigned char align, char const *name,
                      std::uint64_t name_offset) = 0;
  // Detaches the region holding addr whole and unmaps it from the task.
  virtual long detach(q7_umword_t addr) = 0;
  virtual long reserve_area(q7_umword_t *start, q7_umword_t size, q7_umword_t flags,
                            unsigned char align) = 0;
  virtual Q7::Cap alloc_cap() = 0;
  virtual void free_cap(Q7::Cap c) = 0;
  virtual long alloc_ds(Q7::Cap target, q7_umword_t size, q7_umword_t flags) = 0;
  virtual long copy_in(Q7::Cap dst, std::uint64_t dst_offset, Q7::Cap src,
                       std::uint64_t src_offset, std::uint64_t size) = 0;
  // 0 when the size cannot be had.
  virtual std::uint64_t ds_size(Q7::Cap ds) = 0;
  // The file at path through the environment's name spaces.
  virtual long open(char const *path, Q7::Cap *out) = 0;

protected:
  ~Local_ops() = default;
};

enum Loader_flag : std::uint32_t
{
  Ldr_map_eagerly = 0x1,
  Ldr_copy_segments = 0x2,
  Ldr_alloc_flag = 0x4,
};

class Local_app_model
{
public:
  using Dataspace = Q7::Cap;

  enum : std::uint32_t
  {
    Pie_search_start = 0x200000,
    Local_view_hint = 0xb0200000,  // beside the loader's image, clear of programs
  };

  // info's loader flags, load base and KIP address must be set.
  Local_app_model(Local_ops &ops, Ldr::Prog_start_info &info);

  std::uint64_t ds_size(Dataspace d) { return _ops.ds_size(d); }
  std::uint8_t const *local_attach_ds(Dataspace d, std::uint32_t size, std::uint32_t offset);
  void local_detach_ds(std::uint8_t const *p, std::uint32_t size);
  Dataspace alloc_ds(std::uint32_t size);
  void copy_ds(Dataspace dst, std::uint32_t dst_offset, Dataspace src, std::uint32_t src_offset,
               std::uint32_t size);
  void prog_attach_ds(std::uint32_t addr, std::uint32_t size, Dataspace ds, std::uint32_t offset,
                      unsigned flags, char const *name, std::uint32_t name_offset,
                      char const *error);
  long prog_reserve_area(std::uint32_t *start, std::uint32_t size, unsigned flags,
                         unsigned char align);
  Dataspace open_file(char const *name);
  Ldr::Prog_start_info &info() { return _info; }
  Dataspace none() const { return Q7::Cap(); }

  // The program's stack: its capability stays with the program.
  void alloc_stack();
  // The KIP at the program's address when it wants it elsewhere than the
  // loader has it.
  void attach_kip(Q7::Cap kip_ds, std::uint32_t own_kip);

private:
  Local_ops &_ops;
  Ldr::Prog_start_info &_info;
};

}
