// Flexpage sizes and the fitting of a send flexpage into a receive window.

#include "kern/fpage.h"

namespace {

// The units below 2^order set.
Mword low_mask(unsigned order) { return (Mword(1) << order) - 1; }

}

bool q7_fpage::size_order(Type kind, unsigned *units) const
{
  Mword o = order();
  if (kind == Memory)
    {
      if (o < Page_order)
        return false;
      o -= Page_order;
    }
  *units = o > Max_size_order ? unsigned(Max_size_order) : unsigned(o);
  return true;
}

bool fit_fpage(q7_fpage f, q7_fpage w, Map_control c, q7_fpage::Type kind, Fpage_fit *out)
{
  unsigned s, r;
  if (!f.size_order(kind, &s) || !w.size_order(kind, &r))
    return false;

  // Both ranges start at their base rounded down to their size.
  Mword send = f.base() & ~low_mask(s);
  Mword rcv = w.base() & ~low_mask(r);
  Mword const b = c.send_base();
  if (s > r)
    send += b & low_mask(s) & ~low_mask(r);
  else
    rcv += b & low_mask(r) & ~low_mask(s);

  *out = Fpage_fit { send, rcv, s > r ? r : s };
  return true;
}
