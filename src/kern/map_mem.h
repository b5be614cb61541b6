#pragma once
// The memory side of map, grant and unmap: page-table entries of the spaces
// involved changed in step with the mapping database, so that whatever a
// task mapped on can be revoked from everybody who got it through that task.

#include "kern/fpage.h"

class Space;

// Maps (with grant in c: moves) the pages of send flexpage f of from into
// window w of to; a Map_result. Pages mapped before a failure stay mapped.
Mword map_mem_fpage(Space *from, q7_fpage f, Space *to, q7_fpage w, Map_control c);

// Revokes f's rights from everything mapped on out of f's pages of space,
// and from those pages themselves with Unmap_self in ctl. Returns the OR of
// the page-table deletes' values (a byte).
Mword unmap_mem_fpage(Space *space, q7_fpage f, Mword ctl);
