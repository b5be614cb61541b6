#pragma once
// The boot loader's boot information, which the KIP's user_ptr points to:
// the boot command line at byte 8, the module array at 16 and its count at
// 24; 32-byte module records with the kind in the low bits of byte 0 and
// the command line at byte 24. Everything is read only where the KIP's
// boot-loader descriptors say boot memory lies.

#include <cstddef>
#include <cstring>

#include "kip_view.h"
#include "text.h"

namespace Kiv {

class Boot_memory
{
public:
  enum : unsigned { Max_areas = 16 };

  // The KIP's physical boot-loader descriptors; shift moves an address to
  // where its bytes are in this program (0 on the board, where memory is
  // seen one to one).
  explicit Boot_memory(Kip_view const &kip, std::ptrdiff_t shift = 0);

  // Whether [a, a + len) lies inside one area.
  bool holds(Addr a, Addr len) const
  {
    Area const *area = area_of(a);
    return area && len && len - 1 <= area->last - a;
  }
  std::uint32_t word(Addr a) const
  {
    std::uint32_t w;
    std::memcpy(&w, bytes(a), sizeof(w));
    return w;
  }
  // The len bytes at a where this program sees them, or null when no area
  // holds them all.
  unsigned char const *bytes_at(Addr a, Addr len) const
  {
    return holds(a, len) ? reinterpret_cast<unsigned char const *>(bytes(a)) : nullptr;
  }
  // The NUL-terminated string at a, without its NUL; empty when the
  // string does not end inside the area that holds a.
  Text string_at(Addr a) const;

private:
  struct Area
  {
    Addr start, last;
  };
  Area const *area_of(Addr a) const
  {
    for (unsigned i = 0; i < _count; ++i)
      if (a >= _areas[i].start && a <= _areas[i].last)
        return &_areas[i];
    return nullptr;
  }
  char const *bytes(Addr a) const { return reinterpret_cast<char const *>(a + _shift); }

  Area _areas[Max_areas];
  unsigned _count = 0;
  std::ptrdiff_t _shift;
};

struct Boot_info
{
  enum : unsigned
  {
    Cmdline = 8,
    Modules = 16,
    Module_count = 24,
    Record_bytes = 32,
    Module_bytes = 32,
    Module_kind_mask = 7,
    Module_cmdline = 24,
    Kind_root_task = 3,
  };

  // The root task's command line: that of the first module of kind 3,
  // else the boot command line; found false when neither is there.
  struct Cmdline_found
  {
    Text text;
    bool found;
  };
  static Cmdline_found root_cmdline(Boot_memory const &mem, Addr record);
};

}
