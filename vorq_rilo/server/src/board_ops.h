#pragma once
// The loader's interfaces as the board serves them: the console, the root
// task's region map, the name spaces, the memory allocator and the
// loader's own region map through its gate.

#include "fault_service.h"
#include "loader_heap.h"
#include "local_app_model.h"
#include "path_open.h"
#include "region_copy.h"

namespace Rilo {

// Traces as "vorq_rilo: ", the map's failures as "vorq_rilo[rm]: " on the
// standard output; errors through the error printer.
class Console_printer : public Fault_printer
{
public:
  void trace(char const *line) override;
  void debug(char const *line) override;
  void error(char const *line) override;
};

class Kiv_map : public Remote_map
{
public:
  explicit Kiv_map(Q7::Cap rm) : _rm(rm) {}

  long get_regions(q7_umword_t addr, Range *out) override;
  long get_areas(q7_umword_t addr, Range *out) override;
  long get_info(q7_umword_t addr, char *name, unsigned capacity) override;
  Q7::Cap cap() const override { return _rm; }

private:
  Q7::Cap _rm;
};

class Ns_paths : public Path_backend
{
public:
  Q7::Cap alloc_cap() override;
  void free_cap(Q7::Cap c) override;
  long query(Q7::Cap ns, char const *name, unsigned len, Q7::Cap target,
             long timeout_ms) override;
};

// The heap's dataspace from the memory allocator, attached in the root
// task's map of the task (the loader's own map does not serve yet).
class Heap_ipc : public Heap_backend
{
public:
  Heap_ipc(Q7::Cap mem_alloc, Q7::Cap rm) : _mem_alloc(mem_alloc), _rm(rm) {}

  long alloc_cap() override;
  void free_cap(long cap) override;
  long alloc_ds(long cap, std::uint32_t size) override;
  long attach(std::uint32_t address, std::uint32_t size, long cap, char const *name) override;
  void report(char const *line) override;

private:
  Q7::Cap _mem_alloc;
  Q7::Cap _rm;
};

// The loading thread's calls: region-map requests to the loader's own map
// by IPC, dataspaces from the memory allocator.
class Ipc_local_ops : public Local_ops
{
public:
  Ipc_local_ops(Q7::Cap map, Q7::Cap mem_alloc, Vorq::Env::Cap_entry const *caps)
  : _map(map), _mem_alloc(mem_alloc), _caps(caps)
  {}

  long attach(q7_umword_t *start, q7_umword_t size, q7_umword_t flags, Q7::Cap ds,
              std::uint64_t offset, unsigned char align, char const *name,
              std::uint64_t name_offset) override;
  long detach(q7_umword_t addr) override;
  long reserve_area(q7_umword_t *start, q7_umword_t size, q7_umword_t flags,
                    unsigned char align) override;
  Q7::Cap alloc_cap() override;
  void free_cap(Q7::Cap c) override;
  long alloc_ds(Q7::Cap target, q7_umword_t size, q7_umword_t flags) override;
  long copy_in(Q7::Cap dst, std::uint64_t dst_offset, Q7::Cap src, std::uint64_t src_offset,
               std::uint64_t size) override;
  std::uint64_t ds_size(Q7::Cap ds) override;
  long open(char const *path, Q7::Cap *out) override;

private:
  Q7::Cap _map;
  Q7::Cap _mem_alloc;
  Vorq::Env::Cap_entry const *_caps;
};

enum : long { Open_timeout_ms = 3600000 };

}
