#pragma once
// The well-known slots of the first two programs' capability tables, and the
// table of the static kernel objects that the boot workload hands them at
// slots 5 to 11. User programs rely on these numbers: the selector of slot n
// is n << 12.

#include "types/types.h"

class Kobject_iface;

enum Initial_cap : Mword
{
  C_task = 1,
  C_factory = 2,
  C_thread = 3,
  C_pager = 4,
  C_log = 5,
  C_icu = 6,
  C_scheduler = 7,
  C_jdb = 10,
};

namespace Initial_kobjects {

enum : Mword
{
  First = 5,
  Last = 11,
};

// Enters o at slot c; the slot must be empty.
void register_obj(Kobject_iface *o, Mword c);
// The object of slot c (First to Last), null for an empty one.
Kobject_iface *obj(Mword c);

}
