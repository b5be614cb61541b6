/*
 * Packs what the debugger knows of an object or a capability into the fixed byte layout of a
 * Kmon_object_record. Both kinds of record share put_id for the debug id. object_record_header
 * adds to a record that is already partly filled, while mapping_record clears its record and
 * writes it from scratch.
 */
#include "kmon/kobject_records.h"

#include <string.h>

namespace {

enum : unsigned
{
  Id_low_bits = 27,
  Id_shift = 5,
  Ref_count_at = 16,
  Entry_at = 24,
  Entry_high_at = 28,
  Name_at = 32,
  Name_bytes = 16,
  Index_at = 48,
  Rights_at = 52,
  Flags_at = 54,
  Object_at = 56,
  Object_high_at = 60,
};

enum : Mword { Op_rights = 3, Cap_bit = 4, Flag_rights = 0xfc };

void put_id(Kmon_object_record *r, Mword id)
{
  // The kind shares byte 0 with the id, so it is read before put32 overwrites that byte. Id 3 with
  // kind bits 0 gives a first word of 0x60.
  Mword const kind = r->bytes[0] & Kmon_object_record::Kind_bits;
  r->put32(0, Unsigned32((id & ((Mword(1) << Id_low_bits) - 1)) << Id_shift) | Unsigned32(kind));
  r->put32(4, Unsigned32(id >> Id_low_bits) & Kmon_object_record::Kind_bits);
}

}

void object_record_header(Kmon_object_record *r, Mword id, Signed64 ref_count)
{
  put_id(r, id);
  r->put64(Ref_count_at, Unsigned64(ref_count));
}

Unsigned16 cap_record_rights(Mword obj_word, Unsigned8 flags)
{
  // An object word ending in 1 with flags 0x08 gives 0x0d: 1, 8 and the constant 4.
  return Unsigned16((obj_word & Op_rights) | (flags & Flag_rights) | Cap_bit);
}

void mapping_record(Kmon_object_record *r, Kmon_cap_record const &c)
{
  // This must come before put_id, which keeps the kind bits it finds in byte 0; here they become
  // 0.
  memset(r->bytes, 0, sizeof(r->bytes));
  put_id(r, c.space_id);
  r->put32(Entry_at, Unsigned32(c.entry));
  r->put32(Entry_high_at, 0);
  r->put_text(Name_at, c.space_name ? c.space_name : "", Name_bytes);
  r->put32(Index_at, Unsigned32(c.index));
  Unsigned16 const rights = cap_record_rights(c.obj_word, c.flags);
  r->bytes[Rights_at] = Unsigned8(rights);
  r->bytes[Rights_at + 1] = Unsigned8(rights >> 8);
  r->bytes[Flags_at] = c.flags;
  r->bytes[Flags_at + 1] = 0;
  r->put32(Object_at, Unsigned32(c.obj_word & ~Op_rights));
  r->put32(Object_high_at, 0);
}
