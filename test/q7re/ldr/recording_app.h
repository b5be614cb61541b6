/*
 * Stands in for the system below the ELF loader, with dataspaces that are byte vectors named by
 * their index. Files come in through add_file() and are found again by open_file(); the loader
 * views them, copies from them into new dataspaces, and attaches the results to a program that
 * exists only as a list. Attaches and areas are kept in call order, which tests rely on when they
 * index them. A request beyond a dataspace sets a flag instead of touching memory, so a test can
 * go on and report it.
 */
#pragma once
// An app model over ELF files held in memory: it records every attach,
// copy and area the loader asks for, and notes any view that would reach
// outside its file.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "q7/re/ldr/prog_start_info.h"
#include "q7/runtime_error.h"

namespace Ldr_test {

struct Attached
{
  uint32_t addr, size;
  int ds;
  uint32_t offset;
  unsigned flags;
  std::string name;
  uint32_t name_offset;
};

// An address range set aside; align is the exponent of a power of two, so 16 means 64 KiB.
struct Area
{
  uint32_t start, size;
  unsigned flags;
  unsigned char align;
};

class Recording_app
{
public:
  using Dataspace = int;               // index into the memory objects; -1 none

  // The program's files, by name; file 0 is the one loaded first.
  Dataspace add_file(std::string const &name, std::vector<uint8_t> bytes)
  {
    _ds.push_back(std::move(bytes));
    _names[name] = int(_ds.size() - 1);
    return int(_ds.size() - 1);
  }

  uint64_t ds_size(Dataspace d) const { return _ds.at(d).size(); }

  uint8_t const *local_attach_ds(Dataspace d, uint32_t size, uint32_t offset)
  {
    // The sum is taken in 64 bits, so an offset near 2^32 cannot wrap back into the file. A
    // refused view is not counted and needs no detach.
    if (uint64_t(offset) + size > _ds.at(d).size())
      {
        outside = true;
        return nullptr;
      }
    ++views;
    return _ds[d].data() + offset;
  }
  void local_detach_ds(uint8_t const *, uint32_t) { --views; }

  // New memory holds its first Held_bytes only: a lying file may ask for
  // gigabytes.
  Dataspace alloc_ds(uint32_t size)
  {
    _ds.emplace_back(size < Held_bytes ? size : Held_bytes, 0);
    // The size asked for is kept apart from the bytes held, so that copy_ds() can check against
    // the real limit.
    _alloc_sizes[int(_ds.size() - 1)] = size;
    return int(_ds.size() - 1);
  }

  void copy_ds(Dataspace dst, uint32_t dst_offset, Dataspace src, uint32_t src_offset,
               uint32_t size)
  {
    uint64_t const dst_size = _alloc_sizes.count(dst) ? _alloc_sizes[dst] : _ds.at(dst).size();
    if (uint64_t(src_offset) + size > _ds.at(src).size() || uint64_t(dst_offset) + size > dst_size)
      {
        outside = true;
        return;
      }
    // The part of a copy that lies beyond the held bytes is dropped silently, once the bounds
    // check above has passed.
    uint64_t const held = _ds[dst].size();
    if (dst_offset < held)
      memcpy(_ds[dst].data() + dst_offset, _ds[src].data() + src_offset,
             size_t(dst_offset + uint64_t(size) > held ? held - dst_offset : size));
  }

  void prog_attach_ds(uint32_t addr, uint32_t size, Dataspace ds, uint32_t offset, unsigned flags,
                      char const *name, uint32_t name_offset, char const *error)
  {
    // The loader's own error text goes into the exception, as the caller of the real call would
    // see it.
    for (Attached const &a : attached)
      if (addr < a.addr + a.size && a.addr < addr + size)
        throw Q7::Runtime_error(-12, error);
    attached.push_back(Attached{ addr, size, ds, offset, flags, name, name_offset });
  }

  // First fit from *start in steps of the alignment, past every area.
  long prog_reserve_area(uint32_t *start, uint32_t size, unsigned flags, unsigned char align)
  {
    if (refuse_areas)
      return -12;
    uint64_t const step = uint64_t(1) << (align < 12 ? 12 : align);
    uint64_t s = *start;
    // With 0x20000 set the start is only a hint and may move up; without it the area goes exactly
    // there or the call fails with -99.
    if (flags & 0x20000)
      s = (s + step - 1) & ~(step - 1);
    // The areas are not sorted, so a move past one may land in another that was already checked.
    // The scan repeats until a whole pass moves nothing.
    for (bool moved = true; moved;)
      {
        moved = false;
        for (Area const &a : areas)
          if (s < uint64_t(a.start) + a.size && a.start < s + size)
            {
              if (!(flags & 0x20000))
                return -99;
              s = (uint64_t(a.start) + a.size + step - 1) & ~(step - 1);
              moved = true;
            }
      }
    // An area may end exactly at 4 GiB, but not beyond.
    if (s + size > (uint64_t(1) << 32))
      return -99;
    areas.push_back(Area{ uint32_t(s), size, flags, align });
    *start = uint32_t(s);
    return 0;
  }

  Dataspace open_file(char const *name)
  {
    auto i = _names.find(name);
    if (i == _names.end())
      throw Q7::Runtime_error(-2, name);
    return i->second;
  }

  Ldr::Prog_start_info &info() { return _info; }
  std::vector<uint8_t> const &bytes(Dataspace d) const { return _ds.at(d); }

  std::vector<Attached> attached;
  std::vector<Area> areas;
  bool outside = false;
  bool refuse_areas = false;
  int views = 0;

private:
  enum : uint32_t { Held_bytes = 1 << 20 };

  std::vector<std::vector<uint8_t>> _ds;
  std::map<int, uint32_t> _alloc_sizes;
  std::map<std::string, int> _names;
  Ldr::Prog_start_info _info;
};

}
