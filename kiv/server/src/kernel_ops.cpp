#include "kernel_ops.h"

#include "q7/re/util/epiface.h"
#include "q7/task_proto.h"

namespace Kiv {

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
  return local_object() ? reinterpret_cast<Q7::Epiface *>(value & ~q7_umword_t(3)) : nullptr;
}

}
