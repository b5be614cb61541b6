/*
 * Checks and unpacks name-space requests and sizes the reply to a query. decode_ns_request takes
 * the word and item counts from the tag, and take_name hands out a name that still lies in the
 * UTCB, so it lasts only until the message registers are written again.
 */
#include "ns_request.h"
#include "error_codes.h"

#include "q7/ipc.h"

namespace Kiv {

namespace {

enum : std::size_t { Max_rest = 244, Item_words = 2 };

// The name of length word `len_at` starting at byte `first`, checked
// against the bytes the message holds.
bool take_name(q7_utcb const *u, unsigned words, unsigned len_at, Ns_request *out)
{
  if (words <= len_at)
    return false;
  q7_umword_t const n = u->mr[len_at];
  q7_umword_t const first = (len_at + 1) * sizeof(q7_umword_t);
  q7_umword_t const have = words * sizeof(q7_umword_t);
  // The first check makes have at least first, so the difference cannot wrap: a query of 4 words
  // has 16 - 8 = 8 bytes for its name.
  if (n == Ns_request::No_length || n > have - first)
    return false;
  auto const *bytes = reinterpret_cast<char const *>(u->mr) + first;
  out->name = Text{ bytes, n < Ns_request::Max_name ? n : Ns_request::Max_name };
  return true;
}

}

long decode_ns_request(q7_msgtag_t tag, q7_utcb const *u, Ns_request *out)
{
  unsigned const words = q7_msgtag_words(tag);
  unsigned const items = q7_msgtag_items(tag);
  // An item takes two words behind the message words; this sum keeps the item reads below inside
  // the registers.
  if (!words || words + 2 * items > Q7_UTCB_MR_COUNT)
    return Q7::Err_msg_too_short;
  *out = Ns_request{};
  out->op = u->mr[0];
  switch (out->op)
    {
    case Ns_request::Op_query:
    case Ns_request::Op_unlink:
      return take_name(u, words, 1, out) ? 0L : long(Q7::Err_msg_too_short);
    case Ns_request::Op_register:
      if (words < 3 || !take_name(u, words, 2, out))
        return Q7::Err_msg_too_short;
      out->flags = u->mr[1];
      if (items)
        {
          out->has_item = true;
          out->item[0] = u->mr[words];
          out->item[1] = u->mr[words + 1];
        }
      return 0;
    default:
      return Err_unknown_op;
    }
}

}

namespace Kiv {

long query_reply_words(std::size_t rest_len)
{
  if (rest_len > Max_rest)
    return Q7::Err_msg_too_long;
  // Two words plus the rest rounded up to words: 5 bytes give 16 / 4 = 4.
  long const words = long(rest_len + 11) / 4;
  return words + Item_words > Q7_UTCB_MR_COUNT ? long(Q7::Err_msg_too_long) : words;
}

}
