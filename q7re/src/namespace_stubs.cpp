// Name-space client stubs.

#include "q7/re/namespace.h"

#include <cstring>

#include "q7/panic.h"
#include "q7/sleep.h"

namespace Vorq {

namespace {

// Resolves a name by asking name spaces, in several steps if need be. query repeats resolve while
// the answer is Try_again, and resolve repeats query_raw, one message exchange each, as long as an
// answer leaves a rest to follow. That rest stays in the message registers of the UTCB, so nothing
// may overwrite them before the next query_raw has moved it.
enum : unsigned
{
  Op_query = 0,
  Name_byte = 8,
  Rest_unknown = 0xffffffff,
  Item_kind_mask = 0x3e,
  Item_local_ref = 0x3c,
};

enum : long
{
  Try_again = -11,
  First_step_ms = 10,
  Step_doubling_max = 99,
};

char const invalid_target[] =
  "include/q7/re/impl/namespace_impl:31: Assertion \"target.is_valid()\" failed.\n";

}

// The name goes from byte 8; it may lie in the message registers already
// (the rest of a partial answer), so it is moved, not copied.
long Namespace::query_raw(char const *name, unsigned len, q7_umword_t rcv_word, Answer *a) const
{
  if (len > Max_name_len)
    return Q7::Err_msg_too_long;
  q7_utcb *u = q7_current_utcb();
  char *bytes = reinterpret_cast<char *>(u->mr);
  memmove(bytes + Name_byte, name, len);
  u->mr[0] = Op_query;
  u->mr[1] = len;
  u->br[0] = 0;
  u->br[1] = rcv_word;
  u->br[2] = 0;
  // Two words and the name rounded up: a length of 5 makes 4 words.
  q7_msgtag_t r = Q7::call(_cap, q7_msgtag(Protocol, (len + 11) / 4, 0, 0), u).tag;
  if (long e = Q7::reply_failure(r, u))
    return e;
  long result = Q7::reply_result(r, 2);
  if (result < 0)
    return result;
  a->flags = u->mr[0];
  a->rest_len = 0;
  a->rest = nullptr;
  q7_umword_t rest = u->mr[1];
  unsigned reply_bytes = q7_msgtag_words(r) * 4;
  if (rest != Rest_unknown)
    {
      // A rest that does not fit is a broken answer, not a complete one.
      if (rest > reply_bytes - Name_byte)
        return Q7::Err_msg_too_short;
      a->rest_len = rest;
      a->rest = bytes + Name_byte;
    }
  if (!q7_msgtag_items(r))
    return Q7::Err_msg_too_short;
  // The item lies directly behind the reply's plain words.
  unsigned w = q7_msgtag_words(r);
  a->item[0] = u->mr[w];
  a->item[1] = u->mr[w + 1];
  return result;
}

long Namespace::resolve(char const *name, unsigned len, Q7::Cap target, q7_umword_t *ref,
                        bool follow) const
{
  if (!target.is_valid())
    vorq_panic(invalid_target);
  // An empty name succeeds without a request and leaves ref untouched.
  if (!len)
    return 0;
  q7_umword_t rcv = target.cap() | Q7_ITEM_RCV_CAP | (ref ? q7_umword_t(Q7_ITEM_RCV_LOCAL) : 0);
  Namespace ns = *this;
  for (;;)
    {
      Answer a;
      long r = ns.query_raw(name, len, rcv, &a);
      if (r < 0)
        return r;
      if ((a.item[0] & Item_kind_mask) == Item_local_ref)
        {
          *ref = a.item[1];
          return a.rest_len;
        }
      // Without follow, the caller gets the Partly_resolved bit and must deal with the rest
      // itself.
      if (!follow || !(r & Partly_resolved))
        return r;
      if (!a.rest_len)
        return 0;
      // The partial answer delivered the next name space into target's slot, so that one is asked
      // next, and its answer arrives in the same slot.
      ns = Namespace(target);
      name = a.rest;
      len = a.rest_len;
    }
}

long Namespace::query(char const *name, unsigned len, Q7::Cap target, long timeout_ms,
                      q7_umword_t *ref, bool follow) const
{
  if (!len || timeout_ms < 0)
    return -22;
  // With a timeout of 0 the step equals it, so there is one try and no sleep.
  long step = timeout_ms ? long(First_step_ms) : 0;
  for (;;)
    {
      long r = resolve(name, len, target, ref, follow);
      if (r != Try_again || timeout_ms == step)
        return r;
      q7_sleep(q7_umword_t(step));
      if (timeout_ms > 0)
        {
          timeout_ms -= step;
          // A timeout of 50 sleeps 10, 20 and 40 ms. The last sleep takes it to -20, both values
          // become 0, and the next try ends the loop.
          if (timeout_ms < 0)
            step = timeout_ms = 0;
        }
      // The steps grow 10, 20, 40, 80, 160 and then stay at 160.
      if (step <= Step_doubling_max)
        step *= 2;
    }
}

long Namespace::query_cstr(char const *name, Q7::Cap target, long timeout_ms, q7_umword_t *ref,
                           bool follow) const
{
  return query(name, unsigned(strlen(name)), target, timeout_ms, ref, follow);
}

}
