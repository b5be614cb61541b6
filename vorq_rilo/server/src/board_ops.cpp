/*
 * Carries out the loader's abstract operations through IPC clients and the shared capability
 * allocator. The map, heap and loading classes hold the capabilities given to their constructors
 * and wrap one in a short-lived client for each request. Negative codes pass through to the
 * caller; Kiv_map otherwise returns a count or a length, while calls such as Ipc_local_ops::attach
 * fold success to 0. Ipc_local_ops::open walks a path with a temporary Ns_paths, whose slots come
 * from the same allocator.
 */
#include "board_ops.h"

#include <cstdio>
#include <cstring>

#include "q7/cap_alloc.h"
#include "q7/dbg.h"
#include "q7/re/dataspace.h"
#include "q7/re/mem_alloc.h"
#include "q7/re/namespace.h"
#include "q7/re/rm.h"
#include "q7/task_proto.h"

namespace Rilo {

namespace {

enum : q7_umword_t
{
  Region_rw = 0x6,
  Ds_rights_rw = 0x5,
  Page_order = 12,
  Detach_whole = 0x2,
};

Vorq::Dbg const trace_dbg{ ~0u, "vorq_rilo", nullptr };
Vorq::Dbg const rm_dbg{ ~0u, "vorq_rilo", "rm" };
Vorq::Error_printer const errors{ Vorq::Error_printer::Error, "vorq_rilo" };

// Returns n unchanged even when fewer entries were copied, so a caller sees the overflow as n >
// Max_listed. The out array needs room for Max_listed + 1 entries: with n = Max_listed + 5, that
// many are written.
long copy_ranges(long n, Vorq::Rm::Range const *ranges, Range *out)
{
  if (n <= 0)
    return n;
  // More than one reply holds is the caller's to report; no more is copied.
  long const copied = n > long(Remote_map::Max_listed) ? long(Remote_map::Max_listed) + 1 : n;
  for (long i = 0; i < copied; ++i)
    out[i] = Range{ ranges[i].start, ranges[i].end };
  return n;
}

}

void Console_printer::trace(char const *line)
{
  // The line is passed as an argument, not as the format, so a percent sign in it prints as it
  // stands.
  trace_dbg.printf("%s", line);
}

void Console_printer::debug(char const *line)
{
  rm_dbg.printf("%s", line);
}

void Console_printer::error(char const *line)
{
  errors.printf("%s", line);
}

long Kiv_map::get_regions(q7_umword_t addr, Range *out)
{
  Vorq::Rm::Range const *r = nullptr;
  return copy_ranges(Vorq::Rm(_rm).get_regions(addr, &r), r, out);
}

long Kiv_map::get_areas(q7_umword_t addr, Range *out)
{
  Vorq::Rm::Range const *r = nullptr;
  return copy_ranges(Vorq::Rm(_rm).get_areas(addr, &r), r, out);
}

long Kiv_map::get_info(q7_umword_t addr, char *name, unsigned capacity)
{
  // len goes in as the size of the name buffer and is read back as the result; the offset has to
  // be received but is dropped.
  q7_umword_t len = capacity;
  std::uint64_t offset;
  long const e = Vorq::Rm(_rm).get_info(addr, name, &len, &offset);
  return e < 0 ? e : long(len);
}

Q7::Cap Ns_paths::alloc_cap()
{
  return Vorq::cap_alloc->alloc();
}

void Ns_paths::free_cap(Q7::Cap c)
{
  Vorq::cap_alloc->free(c, Q7::Cap(Q7_TASK_CAP), Q7_UNMAP_SELF);
}

long Ns_paths::query(Q7::Cap ns, char const *name, unsigned len, Q7::Cap target, long timeout_ms)
{
  q7_umword_t ref = 0;
  return Vorq::Namespace(ns).query(name, len, target, timeout_ms, &ref, true);
}

long Heap_ipc::alloc_cap()
{
  Q7::Cap const c = Vorq::cap_alloc->alloc();
  // The slot travels as a long, with negative values left for errors: -12 means that no slot was
  // to be had.
  return c.is_valid() ? long(c.cap()) : -12;
}

void Heap_ipc::free_cap(long cap)
{
  Vorq::cap_alloc->free(Q7::Cap(q7_umword_t(cap)), Q7::Cap(), 0);
}

long Heap_ipc::alloc_ds(long cap, std::uint32_t size)
{
  return Vorq::Mem_alloc(_mem_alloc).alloc(size, Q7::Cap(q7_umword_t(cap)), 0, 0);
}

long Heap_ipc::attach(std::uint32_t address, std::uint32_t size, long cap, char const *name)
{
  // The map gets a pointer to this copy, so an address it writes back does not reach the caller.
  q7_umword_t start = address;
  return Vorq::Rm(_rm).attach_named(&start, size, Region_rw,
                                    Q7::Cap(q7_umword_t(cap) | Ds_rights_rw), 0, Page_order,
                                    Q7::Cap(), name, 0);
}

void Heap_ipc::report(char const *line)
{
  std::fputs(line, stderr);
}

long Ipc_local_ops::attach(q7_umword_t *start, q7_umword_t size, q7_umword_t flags, Q7::Cap ds,
                           std::uint64_t offset, unsigned char align, char const *name,
                           std::uint64_t name_offset)
{
  long const e = Vorq::Rm(_map).attach_named(start, size, flags, ds, offset, align,
                                             Q7::Cap(Q7_TASK_CAP), name, name_offset);
  return e < 0 ? e : 0;
}

long Ipc_local_ops::detach(q7_umword_t addr)
{
  Q7::Cap ds;
  // Size 1 names just the byte at addr. The capability received in ds is dropped here, so a caller
  // that still needs it must have kept its own.
  long const e = Vorq::Rm(_map).detach(addr, 1, &ds, Q7::Cap(Q7_TASK_CAP), Detach_whole);
  return e < 0 ? e : 0;
}

long Ipc_local_ops::reserve_area(q7_umword_t *start, q7_umword_t size, q7_umword_t flags,
                                 unsigned char align)
{
  long const e = Vorq::Rm(_map).reserve_area(start, size, flags, align);
  return e < 0 ? e : 0;
}

Q7::Cap Ipc_local_ops::alloc_cap()
{
  return Vorq::cap_alloc->alloc();
}

void Ipc_local_ops::free_cap(Q7::Cap c)
{
  Vorq::cap_alloc->free(c, Q7::Cap(Q7_TASK_CAP), Q7_UNMAP_SELF);
}

long Ipc_local_ops::alloc_ds(Q7::Cap target, q7_umword_t size, q7_umword_t flags)
{
  long const e = Vorq::Mem_alloc(_mem_alloc).alloc(size, target, flags, 0);
  return e < 0 ? e : 0;
}

long Ipc_local_ops::copy_in(Q7::Cap dst, std::uint64_t dst_offset, Q7::Cap src,
                            std::uint64_t src_offset, std::uint64_t size)
{
  long const e = Vorq::Dataspace(dst).copy_in(dst_offset, src, src_offset, size);
  return e < 0 ? e : 0;
}

std::uint64_t Ipc_local_ops::ds_size(Q7::Cap ds)
{
  return Vorq::Dataspace(ds).size();
}

long Ipc_local_ops::open(char const *path, Q7::Cap *out)
{
  Ns_paths paths;
  // The path backend lives on this stack frame, which is enough because it has no members. The
  // timeout of 3600000 ms is one hour.
  return open_path(_caps, path, paths, Open_timeout_ms, out);
}

}
