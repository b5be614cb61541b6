#pragma once
// One entry of a page table as the page-table view shows it: invalid, a
// table pointer, or a block or page with its frame, a mark for memory
// that is not normal, its type letter and its access in 16 columns. The
// kernel's own tables (stage 1) and the tasks' (stage 2) keep memory type
// and write access in different bits.

#include "types/types.h"

struct Strbuf;

enum : unsigned { Ptab_levels = 3, Ptab_cell_width = 16 };

// Whether the entry points to a next-level table (levels 0 and 1).
bool ptab_is_table(Unsigned64 e, unsigned level);
void ptab_cell(Strbuf *b, Unsigned64 e, unsigned level, bool kernel, bool raw);
