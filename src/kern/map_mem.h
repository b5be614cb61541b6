#pragma once
// The memory side of map, grant and unmap: page-table entries of the spaces
// involved changed in step with the mapping database, so that whatever a
// task mapped on can be revoked from everybody who got it through that task.

#include "kern/fpage.h"

class Space;

// Results of a map.
enum : Mword
{
  Map_done = 0,               // also when nothing of the request applies
  Map_failed = 0x10,          // no kernel memory or quota: "map failed"
  Map_nothing_mapped = 0x100, // no page of the send range was present
};

// Maps (with grant in c: moves) the pages of send flexpage f of from into
// window w of to. Pages mapped before a failure stay mapped.
Mword map_mem_fpage(Space *from, q7_fpage f, Space *to, q7_fpage w, Map_control c);

// Revokes f's rights from everything mapped on out of f's pages of space,
// and from those pages themselves with Unmap_self in ctl. Returns the OR of
// the page-table deletes' values (a byte).
Mword unmap_mem_fpage(Space *space, q7_fpage f, Mword ctl);
