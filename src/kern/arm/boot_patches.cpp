#include "kern/boot_patches.h"

#include "kern/arm/sysreg.h"
#include "types/types.h"

namespace {

// One record, 13 bytes, packed; both offsets are from the record.
struct __attribute__((packed)) Patch_record
{
  int (*condition)();
  Signed32 target_offset;
  Signed32 replacement_offset;
  Unsigned8 length;
};

enum : Mword
{
  Ctr_dminline_shift = 16,
  Ctr_line_field = 0xf,
};

}

extern "C" Patch_record _initcall_patches_start[], _initcall_patches_end[];

void apply_boot_patches()
{
  Mword ctr = Sysreg::read_ctr();
  Mword dline = 4u << ((ctr >> Ctr_dminline_shift) & Ctr_line_field);
  Mword iline = 4u << (ctr & Ctr_line_field);
  for (Patch_record *p = _initcall_patches_start; p < _initcall_patches_end; ++p)
    {
      if (!p->condition())
        continue;
      auto base = reinterpret_cast<char *>(p);
      char *target = base + p->target_offset;
      char const *src = base + p->replacement_offset;
      for (unsigned i = 0; i < p->length; ++i)
        target[i] = src[i];

      // The new code must reach the instruction side: clean to the point of
      // unification, then invalidate instruction cache and predictor.
      Address a = reinterpret_cast<Address>(target);
      for (Address l = a & ~(dline - 1); l < a + p->length; l += dline)
        Sysreg::dc_cmvau(l);
      Sysreg::dsb();
      for (Address l = a & ~(iline - 1); l < a + p->length; l += iline)
        Sysreg::ic_imvau(l);
      Sysreg::bp_inv_all();
    }
  Sysreg::isb();
}
