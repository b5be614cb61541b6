/*
 * Copies a backtrace request out of the message registers, so the copy outlives any later use of
 * them.
 */
#include "request_unmarshal.h"

#include <cstring>

namespace {

enum : q7_umword_t
{
  Item_kind_mask = 0x3e,
  Item_mapped_cap = 0x38,
};

}

long unmarshal_backtrace(q7_msgtag_t tag, q7_utcb const *u, Backtrace_message *m)
{
  unsigned const words = q7_msgtag_words(tag);
  unsigned const items = q7_msgtag_items(tag);
  if (words + 2 * items > Q7_UTCB_MR_COUNT || words < Vorq::Dbg_events::Request_words
      || items < Vorq::Dbg_events::Request_items)
    return Q7::Err_msg_too_short;
  memcpy(&m->state, &u->mr[1], sizeof m->state);
  for (unsigned i = 0; i < Vorq::Dbg_events::Request_items; ++i)
    {
      // Items follow the words the tag counts, two registers each: after 23 words, item 0 is
      // mr[23] and mr[24].
      m->items[i][0] = u->mr[words + 2 * i];
      m->items[i][1] = u->mr[words + 2 * i + 1];
    }
  return 0;
}

bool is_mapped_capability(q7_umword_t item_word)
{
  return (item_word & Item_kind_mask) == Item_mapped_cap;
}
