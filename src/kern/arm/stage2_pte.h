#pragma once
// Stage-2 long-descriptor entries of user address spaces: what the kernel
// writes for a mapping with given rights and memory type, and how it reads
// rights and type back from an entry.

#include "types/types.h"

namespace Stage2_pte {

enum : Unsigned64
{
  Valid = 1u << 0,
  Table_or_page = 1u << 1,       // table at levels 1 and 2, page at level 3
  Mem_attr_mask = 0xfu << 2,
  Mem_attr_wb = 0xfu << 2,       // normal, write-back
  Mem_attr_nc = 0x5u << 2,       // normal, non-cacheable
  Mem_attr_device = 0,
  S2ap_read = 1u << 6,
  S2ap_write = 1u << 7,
  Sh_inner = 3u << 8,
  Access_flag = 1u << 10,
  Addr_mask = 0xfffff000,
  Xn = Unsigned64(1) << 54,      // high word bit 22
  // Bits 2-9 of a table entry, which the walk ignores: bit 2 + k set when
  // the table below may hold valid entries in its part k (entries 64k to
  // 64k + 63), so that scans pass over the parts never filled.
  Parts_shift = 2,
};

enum : unsigned { Part_entries = 64 };

// The bit of a table entry's summary for the part of the table below it
// that holds index.
inline Mword part_bit(unsigned index) { return Mword(1) << (Parts_shift + index / Part_entries); }

// Rights as the mapping interface carries them (byte 0 of an attribute word).
enum : Mword
{
  R_x = 1,
  R_w = 2,
  R_r = 4,
  R_u = 8,                       // reported by lookups: every mapping is a user one
  R_rwx = R_r | R_w | R_x,
};

// Memory types as the mapping interface carries them (byte 1).
enum : Mword
{
  Type_device = 0,
  Type_cached = 0x20,
  Type_uncached = 0x40,
};

// The memory-attribute field for an interface memory type.
inline Unsigned64 mem_attr(Mword type)
{
  switch (type)
    {
    case Type_cached: return Mem_attr_wb;
    case Type_uncached: return Mem_attr_nc;
    default: return Mem_attr_device;
    }
}

// The access and execute-never bits for interface rights: execute implies
// read, and without execute the entry is execute-never.
inline Unsigned64 access_bits(Mword rights)
{
  Unsigned64 e = 0;
  if (rights & (R_r | R_x))
    e |= S2ap_read;
  if (rights & R_w)
    e |= S2ap_write;
  if (!(rights & R_x))
    e |= Xn;
  return e;
}

// The entry mapping phys with rights and memory type; a block for levels
// 1 and 2, a page for level 3.
inline Unsigned64 leaf(Unsigned64 phys, Mword rights, Mword type, bool page_level)
{
  return (phys & Addr_mask) | Valid | (page_level ? Unsigned64(Table_or_page) : 0) | Sh_inner
         | Access_flag | mem_attr(type) | access_bits(rights);
}

// A table entry pointing to the next level's table at phys.
inline Unsigned64 table(Unsigned64 phys) { return (phys & Addr_mask) | Valid | Table_or_page; }

inline bool is_valid(Unsigned64 e) { return e & Valid; }
// A valid entry at level 1 or 2 that points to a further table.
inline bool is_table(Unsigned64 e) { return (e & (Valid | Table_or_page)) == (Valid | Table_or_page); }
inline Unsigned64 output_address(Unsigned64 e) { return e & Addr_mask; }

// The rights an entry grants, with the user bit.
inline Mword rights_of(Unsigned64 e)
{
  Mword r = R_u;
  if (e & S2ap_read)
    r |= R_r;
  if (e & S2ap_write)
    r |= R_w;
  if (!(e & Xn))
    r |= R_x;
  return r;
}

// The interface memory type of an entry.
inline Mword type_of(Unsigned64 e)
{
  switch (e & Mem_attr_mask)
    {
    case Mem_attr_wb: return Type_cached;
    case Mem_attr_nc: return Type_uncached;
    default: return Type_device;
    }
}

}
