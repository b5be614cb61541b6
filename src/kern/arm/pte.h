#pragma once
// Long-descriptor entries as the kernel writes them into its own HYP tables.

#include "types/types.h"

namespace Pte {

enum : Unsigned64
{
  Valid = 1u << 0,
  Table_or_page = 1u << 1,      // table at levels 1 and 2, page at level 3
  Attr_index_shift = 2,
  Attr_index_mask = 7u << 2,
  Ap_rw = 1u << 6,              // AP = 01
  Ap_ro = 3u << 6,              // AP = 11
  Ap_mask = 3u << 6,
  Sh_inner = 3u << 8,
  Access_flag = 1u << 10,
  Not_global = 1u << 11,
  Addr_mask = 0xfffff000,
  Xn = Unsigned64(1) << 54,
};

// Indices into the memory attribute register value 0x00ff4400.
enum Attr_index : unsigned { Attr_device = 0, Attr_normal_nc = 1, Attr_normal_wb = 2 };

// Attribute word of Kernel_pdir::map: rights, memory type, global.
enum Attribs : Mword
{
  Rights_x = 1,
  Rights_w = 2,
  Rights_r = 4,
  Rights_rw = Rights_r | Rights_w,
  Rights_rwx = Rights_rw | Rights_x,
  Type_shift = 8,
  Type_mask = 0xff << Type_shift,
  Type_cached = 0x20 << Type_shift,     // normal write-back
  Type_uncached = 0x40 << Type_shift,   // normal non-cacheable
  Type_device = 0,
  Global = 1u << 16,
};

inline unsigned attr_index(Mword attribs)
{
  switch (attribs & Type_mask)
    {
    case Type_cached: return Attr_normal_wb;
    case Type_uncached: return Attr_normal_nc;
    default: return Attr_device;
    }
}

// The leaf entry for phys with these attributes (block or page by level).
inline Unsigned64 leaf(Address phys, Mword attribs, bool page_level)
{
  Unsigned64 e = (phys & Addr_mask) | Valid | Sh_inner | Access_flag
                 | (Unsigned64(attr_index(attribs)) << Attr_index_shift);
  if (page_level)
    e |= Table_or_page;
  e |= (attribs & Rights_w) ? Ap_rw : Ap_ro;
  if (!(attribs & Rights_x))
    e |= Xn;
  if (!(attribs & Global))
    e |= Not_global;
  return e;
}

inline Unsigned64 table(Address phys) { return (phys & Addr_mask) | Valid | Table_or_page; }

inline bool is_valid(Unsigned64 e) { return e & Valid; }
inline Address output_address(Unsigned64 e) { return Address(e & Addr_mask); }

// The attribute word an entry was made with (rights, type, global): the
// inverse of leaf(), used to find existing mappings that can be reused.
inline Mword attribs_of(Unsigned64 e)
{
  Mword a = Rights_r;
  if ((e & Ap_mask) != Ap_ro)
    a |= Rights_w;
  if (!(e & Xn))
    a |= Rights_x;
  switch ((e & Attr_index_mask) >> Attr_index_shift)
    {
    case Attr_normal_wb: a |= Type_cached; break;
    case Attr_normal_nc: a |= Type_uncached; break;
    default: break;
    }
  if (!(e & Not_global))
    a |= Global;
  return a;
}

}
