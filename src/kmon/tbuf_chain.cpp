// The viewer marks only what it shows, so the walk ends at the screen's
// edge: a record beyond it could only be marked off screen.

#include "kmon/tbuf_chain.h"

#include "kmon/tbuf_log_event.h"

namespace {

Tbuf_formatter const *chained(Tbuf_record const *r)
{
  if (!r || !tbuf_committed(r->number))
    return nullptr;
  return tbuf_event_object(r->type);
}

// The next visible index from i in the direction within [top, top + rows).
bool step(Unsigned32 *i, bool older, Unsigned32 top, unsigned rows)
{
  if (older)
    {
      if (*i + 1 >= top + rows)
        return false;
      ++*i;
      return true;
    }
  if (*i <= top)
    return false;
  --*i;
  return true;
}

// Whether candidate c names s as its partner.
bool names_as_partner(Tbuf_record const *c, Tbuf_record const *s)
{
  Tbuf_formatter const *f = chained(c);
  return f && f->ops->partner_number(c) == s->number;
}

}

void tbuf_find_partners(Unsigned32 selected, bool older, Unsigned32 top, unsigned rows,
                        Tbuf_partners *found)
{
  Tbuf_record const *s = tbuf_visible_entry_at(selected);
  Tbuf_formatter const *f = chained(s);
  if (!f)
    return;
  int const level = f->ops->level(s);
  int const last = older ? Tbuf_chain_start : Tbuf_chain_end;
  for (Unsigned32 i = selected; found->count < Tbuf_max_partners && step(&i, older, top, rows);)
    {
      Tbuf_record const *c = tbuf_visible_entry_at(i);
      if (!c || !tbuf_committed(c->number))
        continue;
      int const m = f->ops->match(s, c);
      if (m == Tbuf_chain_by_number)
        {
          if (!names_as_partner(c, s))
            continue;
          found->at[found->count++] = { i, last };
          return;
        }
      if (m <= Tbuf_chain_by_number || (older ? m >= level : m <= level))
        continue;
      found->at[found->count++] = { i, m };
      if (m == last)
        return;
    }
}

Tbuf_partners tbuf_chain_partners(Unsigned32 selected, Unsigned32 top, unsigned rows)
{
  Tbuf_partners found;
  Tbuf_formatter const *f = tbuf_filter_active ? nullptr : chained(tbuf_visible_entry_at(selected));
  int const level = f ? f->ops->level(tbuf_visible_entry_at(selected)) : Tbuf_chain_none;
  if (level == Tbuf_chain_none)
    return found;
  if (level != Tbuf_chain_start)
    tbuf_find_partners(selected, true, top, rows, &found);
  if (level != Tbuf_chain_end)
    tbuf_find_partners(selected, false, top, rows, &found);
  return found;
}

char const *tbuf_chain_mark(int level)
{
  return level == Tbuf_chain_start ? "<++" : level == Tbuf_chain_end ? "++>" : "+++";
}
