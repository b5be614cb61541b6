// Memory descriptors of the kernel info page, shared with the boot loader.

#include "kern/kip.h"

#include "kern/panic.h"

char const *Mem_desc::type_name(Type t)
{
  static char const *const names[16] = {
    "Undefined", "Conventional", "Reserved", "Dedicated", "Shared",
    "(undef)", "(undef)", "(undef)", "(undef)", "(undef)", "(undef)",
    "(undef)", "(undef)", "(undef)", "Bootloader", "Arch",
  };
  // The mask keeps the index within 0 to 15. Kernel_tmp, value 7, prints as "(undef)".
  return names[Unsigned32(t) & Type_mask];
}

Mem_desc *Kip::add_mem_desc(Mem_desc const &d)
{
  // Slots that create_free_map resets to Undefined count as free again, so a new descriptor can
  // land ahead of older ones.
  for (Mem_desc &slot : mem_descs)
    if (slot.type() == Mem_desc::Undefined)
      {
        slot = d;
        return &slot;
      }
  panic("Too few memory descriptors in KIP");
}
