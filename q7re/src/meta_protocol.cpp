// The meta protocol: how many interfaces an object has, the name and
// protocol of its one interface, and whether it speaks a protocol.

#include "q7/re/util/epiface.h"

#include <cstring>

#include "q7/protocols.h"

namespace Q7 {

namespace {

enum : unsigned
{
  Op_num_interfaces = 0,
  Op_interface = 1,
  Op_supports = 2,
  Name_bytes = 244,  // the name with its NUL, from byte 8
  Name_offset_words = 2,
};

q7_msgtag_t reply(long label, unsigned words = 0)
{
  return q7_msgtag(int(label), words, 0, 0);
}

// Word 0 the protocol, word 1 the name's length with its NUL, the name from
// byte 8. An interface without a name answers a length of 244 over zeros,
// so no request data of earlier messages goes back with the reply.
q7_msgtag_t interface_info(Type_info const &t, q7_utcb *u)
{
  char *name = reinterpret_cast<char *>(&u->mr[Name_offset_words]);
  u->mr[0] = q7_umword_t(t.protocol);
  if (!t.name_record)
    {
      memset(name, 0, Name_bytes);
      u->mr[1] = Name_bytes;
      return reply(0, Q7_UTCB_MR_COUNT);
    }
  char const *n = t.name_record->name();
  if (*n == '*')
    ++n;
  size_t len = strnlen(n, Name_bytes - 1);
  memcpy(name, n, len);
  name[len] = 0;
  u->mr[1] = q7_umword_t(len + 1);
  return reply(0, (len + 1 + 11) / 4);
}

}

bool Type_info::has_protocol(long p) const
{
  if (!p)
    return false;
  if (protocol == p)
    return true;
  for (unsigned i = 0; i < base_count; ++i)
    if (bases[i]->has_protocol(p))
      return true;
  return false;
}

q7_msgtag_t handle_meta_request(Type_info const &t, q7_msgtag_t tag, q7_utcb *u)
{
  unsigned words = q7_msgtag_words(tag);
  if (!words || words + 2 * q7_msgtag_items(tag) > Q7_UTCB_MR_COUNT)
    return reply(Err_msg_too_short);
  switch (u->mr[0])
    {
    case Op_num_interfaces:
      return reply(1);
    case Op_interface:
      if (words < 2)
        return reply(Err_msg_too_short);
      if (u->mr[1] != 0)
        return reply(-34);
      return interface_info(t, u);
    case Op_supports:
      if (words < 2)
        return reply(Err_msg_too_short);
      return reply(t.has_protocol(q7_mword_t(u->mr[1])));
    default:
      return reply(-38);
    }
}

}
