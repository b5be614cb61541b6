// The descriptor table of the start-up: which map takes a descriptor's
// range, and which map gives it up.

#include "memory_import.h"

#include <cstring>

#include "mem_map.h"
#include "q7/ipc.h"
#include "q7/out_stream.h"
#include "q7/protocols.h"
#include "q7/sleep.h"

namespace Varda0 {

namespace {

// Turns the memory descriptors of the KIP into the RAM map and the I/O map, and ends the root
// pager when a range cannot be reserved. varda0_init_memory checks the kernel version, runs
// import_memory and hands a failed result to reserve_failed, which prints both maps and blocks.
// import_memory first makes the whole address space free for I/O; the descriptors, taken in table
// order, then add ranges to one map and reserve ranges in one or both. Conventional RAM is rounded
// in to whole pages, all other ranges are rounded out.
enum : q7_umword_t
{
  Desc_type_mask = 0xf,
  Desc_sub_type_shift = 4,
  Desc_virtual = 1u << 9,
  Desc_addr_mask = ~q7_umword_t(0x3ff),
  Desc_end_low = 0x3ff,
  Desc_count_mask = 0xffff,
  Desc_offset_shift = 16,

  Debugger_cap = 0xa000,
  Debugger_enter = 0,      // group 0, operation 0
  Debugger_text_words = 2,
};

// The byte copy lets offset be unaligned; it must lie inside the KIP.
q7_umword_t kip_word(unsigned char const *kip, unsigned offset)
{
  q7_umword_t w;
  memcpy(&w, kip + offset, sizeof(w));
  return w;
}

// Widens to whole pages with an inclusive end: 0x12400 to 0x127ff becomes 0x12000 to 0x12fff.
Mem_region page_round_out(q7_umword_t start, q7_umword_t end, unsigned owner, unsigned rights)
{
  return Mem_region::make(start & Page_mask, end | (Page_size - 1), owner, rights);
}

// Enters the kernel debugger with "FATAL"; the caller's message registers
// survive it.
void enter_debugger()
{
  static char const text[] = "FATAL";
  q7_utcb *u = q7_current_utcb();
  q7_umword_t saved[Q7_UTCB_MR_BYTES / sizeof(q7_umword_t)];
  memcpy(saved, u->mr, sizeof(saved));
  u->mr[0] = Debugger_enter;
  u->mr[1] = sizeof(text) - 1;
  // The copy includes the final zero: six bytes in two words, which with the two before them make
  // the four of the tag.
  memcpy(&u->mr[Debugger_text_words], text, sizeof(text));
  Q7::call(Q7::Cap(Debugger_cap), q7_msgtag(Q7_PROTO_DEBUGGER, 4, 0, 0), u);
  memcpy(u->mr, saved, sizeof(saved));
}

[[noreturn]] void reserve_failed(Mem_region const &r, Mem_map const &ram, Mem_map const &io)
{
  Q7::Out_stream &s = *Q7::out;
  s << "VARDA0: Could not reserve memory\n";
  print_region(s, r);
  s << "\n";
  dump_maps(ram, io);
  s << "FATAL: Varda0 terminated!\n";
  q7_block_forever();
}

}

Import_result import_memory(unsigned char const *kip, Mem_map &ram, Mem_map &io)
{
  io.add_region(Mem_region::make(0, Addr_max, Owner_free, Rights_rw));
  q7_umword_t const info = kip_word(kip, Kip_mem_info);
  unsigned const count = info & Desc_count_mask;
  unsigned const offset = info >> Desc_offset_shift;
  for (unsigned i = 0; i < count; ++i)
    {
      q7_umword_t const w0 = kip_word(kip, offset + 8 * i);
      q7_umword_t const w1 = kip_word(kip, offset + 8 * i + 4);
      if (w0 & Desc_virtual)
        continue;
      // The low ten bits of w0 hold type and flags, not address; those of the inclusive end are
      // filled with ones.
      q7_umword_t const start = w0 & Desc_addr_mask, end = w1 | Desc_end_low;
      unsigned const sub_type = (w0 >> Desc_sub_type_shift) & Desc_type_mask;
      Mem_region const taken = page_round_out(start, end, Owner_self, Rights_rwx);
      Import_result res{ true, {} };
      switch (w0 & Desc_type_mask)
        {
        case Desc_conventional:
          {
            // Only whole pages are RAM; a descriptor without one is skipped.
            q7_umword_t const s = (start + Page_size - 1) & Page_mask;
            q7_umword_t const e_excl = (end + 1) & Page_mask;   // 0 for the top page
            // Start 0x12400 and end 0x12bff give s 0x13000 and e_excl 0x12000, so no whole page.
            // The first test catches a round-up that wraps to 0; an end of Addr_max must pass
            // although its e_excl is 0.
            if (s < start || (end != Addr_max && e_excl <= s))
              break;
            q7_umword_t const e = e_excl - 1;
            ram.add_region(Mem_region::make(s, e, Owner_free, Rights_rwx));
            // RAM that stayed in the I/O map could be mapped uncached by
            // anybody: a failure here stops at once.
            Mem_region const r = Mem_region::make(s, e, Owner_self, Rights_rwx);
            if (!io.reserve_range(r))
              res = { false, r };
            break;
          }
        case Desc_reserved:
        case Desc_dedicated:
          if (!io.reserve_range(taken))
            res = { false, taken };
          else if (!ram.reserve_range(taken))
            res = { false, taken };
          break;
        case Desc_shared:
        case Desc_13:
        case Desc_arch:
          io.add_region(page_round_out(start, end, Owner_free, Rights_rw));
          if (!ram.reserve_range(taken))
            res = { false, taken };
          break;
        case Desc_bootloader:
          {
            // The sub-type becomes the rights in the RAM map: 5 is read and execute. A failure
            // printed with owner 4 instead of 2 therefore came from the RAM map.
            Mem_region const modules = page_round_out(start, end, Owner_root_task, sub_type);
            if (!io.reserve_range(taken))
              res = { false, taken };
            else if (!ram.reserve_range(modules))
              res = { false, modules };
            break;
          }
        default:
          break;
        }
      // Changes made by earlier descriptors stay in the maps, so the dump shows the state at the
      // failure.
      if (!res.ok)
        return res;
    }
  return { true, {} };
}

void varda0_init_memory(unsigned char const *kip, Mem_map &ram, Mem_map &io)
{
  if (kip[Kip_version_byte] != Kip_version)
    {
      *Q7::out << "VARDA0: is designed to run on QUARIX only\n";
      enter_debugger();
    }
  Import_result const r = import_memory(kip, ram, io);
  if (!r.ok)
    reserve_failed(r.failed, ram, io);
}

void dump_maps(Mem_map const &ram, Mem_map const &io)
{
  Q7::Out_stream &s = *Q7::out;
  s << "VARDA0: Dump of all resource maps\n" << "RAM:------------------------\n";
  ram.dump(s);
  s << "IOMEM:----------------------\n";
  io.dump(s);
}

}
