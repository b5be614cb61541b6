/*
 * Reaches physical memory through a single page-table block entry, which place rewrites when it is
 * invalid or maps another 2-MiB block; attach must come first, since place dereferences the entry.
 */
#include "kmon/kmon_window.h"

#include "kern/kip.h"

namespace {

enum : Unsigned64
{
  Valid = 1,
  Block_addr_mask = 0xffe00000,
  Attr_normal = 0x308,    // inner shareable, attribute index 2 (write-back)
  Attr_device = 0x300,    // inner shareable, attribute index 0
  Block_desc = 0x401,     // valid block, access flag
  Access = 0x840,         // not global, read/write
  // This is bit 54, so the value must be 64 bits wide before the shift.
  Execute_never = Unsigned64(0x400000) << 32,
};

}

bool Kmon_window::is_normal(Kip const *kip, Address phys)
{
  if (!kip)
    return false;
  // The low 16 bits hold the descriptor count; a descriptor's range includes its end address.
  unsigned const count = kip->mem_info & 0xffff;
  for (unsigned i = 0; i < count && i < Kip::Num_mem_descs; ++i)
    {
      Mem_desc const &d = kip->mem_descs[i];
      if (d.type() == Mem_desc::Conventional && !d.is_virtual() && phys >= d.start()
          && phys <= d.end())
        return true;
    }
  return false;
}

Unsigned64 Kmon_window::block_entry(Address phys, bool normal)
{
  return (Unsigned64(phys) & Block_addr_mask) | (normal ? Attr_normal : Attr_device) | Block_desc | Access
         | Execute_never;
}

Address Kmon_window::place(Kip const *kip, Address phys, bool *rewritten)
{
  Unsigned64 const e = *_entry;
  *rewritten = !(e & Valid) || (e & Block_addr_mask) != (phys & Block_addr_mask);
  if (*rewritten)
    *_entry = block_entry(phys, is_normal(kip, phys));
  // Physical 0x40212345 lies at offset 0x12345 of block 0x40200000, so the result is 0xea212345.
  return Base + (phys & Block_mask);
}
