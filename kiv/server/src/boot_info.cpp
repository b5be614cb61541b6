/*
 * Collects the physical boot-loader areas from the KIP and finds the root task's command line in
 * them. The constructor fills the areas that holds and string_at search, and root_cmdline checks
 * each address against them before it reads there.
 */
#include "boot_info.h"

namespace Kiv {

Boot_memory::Boot_memory(Kip_view const &kip, std::ptrdiff_t shift) : _shift(shift)
{
  for (unsigned i = 0; i < kip.mem_desc_count() && _count < Max_areas; ++i)
    {
      Mem_desc const d = kip.mem_desc(i);
      // An area with start above last is dropped, since the room computed from last - a relies on
      // their order.
      if (d.type == Mem_desc::Bootloader && !d.is_virtual && d.start <= d.last)
        _areas[_count++] = Area{ d.start, d.last };
    }
}

Text Boot_memory::string_at(Addr a) const
{
  Area const *area = area_of(a);
  if (!area)
    return Text{};
  std::size_t const room = std::size_t(area->last - a) + 1;
  char const *s = bytes(a);
  std::size_t const n = strnlen(s, room);
  // n equal to room means no NUL up to the area's last byte. An empty string that does end there
  // keeps its pointer, which root_cmdline tests, so it counts as found.
  return n < room ? Text{ s, n } : Text{};
}

Boot_info::Cmdline_found Boot_info::root_cmdline(Boot_memory const &mem, Addr record)
{
  if (!mem.holds(record, Record_bytes))
    return { Text{}, false };
  Addr const modules = mem.word(record + Modules);
  std::uint32_t const count = mem.word(record + Module_count);
  // The first test keeps the product from wrapping: above 0x7ffffff records, count * 32 no longer
  // fits 32 bits and a small remainder could pass holds.
  bool const array_ok = count <= ~Addr(0) / Module_bytes && mem.holds(modules, count * Module_bytes);
  for (std::uint32_t i = 0; array_ok && i < count; ++i)
    {
      Addr const m = modules + i * Module_bytes;
      if ((mem.word(m) & Module_kind_mask) != Kind_root_task)
        continue;
      if (Addr const at = mem.word(m + Module_cmdline))
        if (Text const t = mem.string_at(at); t.p)
          return { t, true };
      // The first module of this kind decides; without a usable string there, the boot command
      // line is next.
      break;
    }
  if (Addr const at = mem.word(record + Cmdline))
    if (Text const t = mem.string_at(at); t.p)
      return { t, true };
  return { Text{}, false };
}

}
