#pragma once
// The binary records of the object-records request: per kernel object its
// record, then one record per capability that names it.

#include "kmon/kobject_describe.h"

// The identity words of an object record: the debug id around the kind
// bits the handlers set, and the reference count.
void object_record_header(Kmon_object_record *r, Mword id, Signed64 ref_count);

// A capability's record: the space holding it (its debug id, -1 when
// unknown, and its name), the entry's address and index, and the entry's
// first word (object and two rights bits) and flags byte.
struct Kmon_cap_record
{
  Mword space_id;
  char const *space_name;
  Address entry;
  Mword index;
  Mword obj_word;
  Unsigned8 flags;
};
void mapping_record(Kmon_object_record *r, Kmon_cap_record const &c);
// The rights the views show for a capability: the two operation rights,
// the flags' upper bits and the capability right.
Unsigned16 cap_record_rights(Mword obj_word, Unsigned8 flags);
