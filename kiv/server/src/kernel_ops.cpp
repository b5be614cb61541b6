/*
 * Builds short kernel messages in the caller's UTCB and picks out the item behind a request's
 * words. The senders overwrite the message registers from mr[0] up, so whatever a caller still
 * needs from there must be copied first.
 */
#include "kernel_ops.h"

#include <cstring>

#include "q7/protocols.h"
#include "q7/re/util/epiface.h"
#include "q7/task_proto.h"

namespace Kiv {

namespace {

enum : q7_umword_t
{
  Op_dec_refcnt = 0,
  Op_add_image = 0x107,
  Kmon_cap = 0xa000,
  Max_image_name = 239,
  Unsent_name_words = 59,
};

}

void drop_own_reference(Q7::Cap c, q7_utcb *u)
{
  u->mr[0] = Op_dec_refcnt;
  u->mr[1] = 1;
  Q7::call(c, q7_msgtag(Q7_PROTO_KOBJECT, 2, 0, 0), u);
}

namespace {
Q7::Cap reference_to_drop;
}

// Sending the drop at once would overwrite a reply already in mr[0] and mr[1]. One capability can
// wait: a second call before it is taken replaces the first.
void drop_own_reference_after_reply(Q7::Cap c)
{
  reference_to_drop = c;
}

Q7::Cap take_reference_to_drop()
{
  Q7::Cap const c = reference_to_drop;
  reference_to_drop = Q7::Cap();
  return c;
}

void add_debugger_image(q7_umword_t task_item, Addr base, char const *name, q7_utcb *u)
{
  std::size_t const len = std::strlen(name);
  // Together the two tests make 235 bytes the longest name sent: 235 / 4 + 3 is 61 words, and the
  // item takes two more registers.
  if (len >= Max_image_name || len / 4 == Unsent_name_words)
    return;
  // Opcode, base and len / 4 + 1 name words, so at least one zero byte follows the name: five
  // letters take two name words, and so do four.
  unsigned const words = unsigned(len / 4 + 3);
  u->mr[0] = Op_add_image;
  u->mr[1] = base;
  std::memset(&u->mr[2], 0, (words - 2) * sizeof(q7_umword_t));
  std::memcpy(&u->mr[2], name, len);
  u->mr[words] = Q7_ITEM_MAP;
  u->mr[words + 1] = task_item;
  Q7::call(Q7::Cap(Kmon_cap), q7_msgtag(Q7_PROTO_DEBUGGER, words, 1, 0), u);
}

void unmap_from_clients(q7_umword_t const *fpages, unsigned n, q7_utcb *u)
{
  u->mr[0] = Q7_TASK_OP_UNMAP;
  u->mr[1] = 0;
  for (unsigned i = 0; i < n; ++i)
    u->mr[2 + i] = fpages[i];
  Q7::call(Q7::Cap(Q7_TASK_CAP), q7_msgtag(Q7_PROTO_TASK, 2 + n, 0, 0), u);
}

Rcv_item received_item(q7_msgtag_t tag, q7_utcb const *u)
{
  Rcv_item r;
  unsigned const w = q7_msgtag_words(tag);
  if (!q7_msgtag_items(tag) || w + 2 > Q7_UTCB_MR_COUNT)
    return r;
  r.control = u->mr[w];
  r.value = u->mr[w + 1];
  r.present = true;
  return r;
}

Q7::Epiface *Rcv_item::object() const
{
  // The two low bits are not part of the object's address. local_object asks for a value of at
  // least 4, so clearing them cannot give null.
  return local_object() ? reinterpret_cast<Q7::Epiface *>(value & ~q7_umword_t(3)) : nullptr;
}

}
