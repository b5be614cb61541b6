#pragma once
// The records that belong with a selected one (the steps of a DRQ, an IPC
// and its result), found through the formatters' chain operations for the
// viewer's marks.

#include "kmon/tbuf.h"

enum : int
{
  Tbuf_chain_none = 0,
  Tbuf_chain_by_number = 1,   // a match value: the other record names its partner
  Tbuf_chain_start = 2,
  Tbuf_chain_end = 255,
};

enum : unsigned { Tbuf_max_partners = 10 };

struct Tbuf_partner
{
  Unsigned32 index;   // visible index
  int level;
};

struct Tbuf_partners
{
  Tbuf_partner at[Tbuf_max_partners];
  unsigned count = 0;
};

// Walks from visible record selected towards older (or newer) records
// within the rows from visible index top and adds the partners found, up
// to Tbuf_max_partners in all; the walk ends at the chain's start (older)
// or end (newer).
void tbuf_find_partners(Unsigned32 selected, bool older, Unsigned32 top, unsigned rows,
                        Tbuf_partners *found);

// The partners of selected within those rows, in both directions as its
// level allows; none while a filter is on.
Tbuf_partners tbuf_chain_partners(Unsigned32 selected, Unsigned32 top, unsigned rows);

// A partner's mark: "<++" for the start, "++>" for the end, "+++" between.
char const *tbuf_chain_mark(int level);
