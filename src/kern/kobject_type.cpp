#include "kern/kobject_type.h"

Kobject_type_desc const Kobject_root_iface = { nullptr, 0, 0 };

bool kobject_cast(Kobject_type_desc const *from, Kobject_type_desc const *to,
                  Unsigned32 pos, Unsigned32 *offset)
{
  if (from == to)
    {
      *offset = pos;
      return true;
    }

  // The first base in list order whose range holds pos and leads to to wins.
  for (Unsigned32 i = 0; i < from->num_bases; ++i)
    {
      Kobject_type_desc::Base const &b = from->bases[i];
      if (b.offset > pos || pos - b.offset >= b.desc->size)
        continue;
      if (kobject_cast(b.desc, to, pos - b.offset, offset))
        return true;
    }
  return false;
}
