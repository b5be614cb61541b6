#include "root_pager_client.h"

#include "q7/ipc.h"

namespace Kiv {

namespace {

enum : q7_umword_t
{
  Op_map_any = 0xffffff90,
  Op_map_kip = 0xffffffa0,
  Rcv_window = 0x8,           // BR1: a memory window follows
  Fpage_memory = 0x10,
  Rights_rx = 5,
  Rights_rwx = 7,
  Order_shift = 6,
  Page_mask = 0xfff,
};

enum : int { Proto_pager = -6, Err_ipc = -2, Err_no_item = -3 };

q7_umword_t window_fpage(Addr base, unsigned order, unsigned rights)
{
  Addr const aligned = order >= 32 ? 0 : base & ~((Addr(1) << order) - 1);
  return aligned | q7_umword_t(order) << Order_shift | Fpage_memory | rights;
}

void receive_window(q7_utcb *u, Addr base, unsigned order, unsigned rights)
{
  u->br[0] = 0;
  u->br[1] = Rcv_window;
  u->br[2] = window_fpage(base, order, rights);
}

bool ipc_failed(q7_msgtag_t tag, q7_utcb const *u)
{
  return q7_msgtag_has_error(tag) && (u->error & Q7_IPC_ERROR_MASK);
}

}

Addr varda0_map_kip(q7_umword_t pager, Addr window, unsigned window_order, q7_utcb *u)
{
  u->mr[0] = Op_map_kip;
  receive_window(u, window, window_order, Rights_rx);
  q7_msgtag_t const r = Q7::call(Q7::Cap(pager), q7_msgtag(Proto_pager, 1, 0, 0), u).tag;
  if (ipc_failed(r, u) || q7_msgtag_items(r) != 1)
    return 0;
  Addr const base = window_order >= 32 ? 0 : window & ~((Addr(1) << window_order) - 1);
  Addr const offset = window_order >= 32 ? u->mr[0] : u->mr[0] & ((Addr(1) << window_order) - 1);
  return (base + offset) & ~Addr(Page_mask);
}

int varda0_map_any_page(q7_umword_t pager, Addr window, unsigned window_order, Addr *address,
                        unsigned order, q7_utcb *u)
{
  u->mr[0] = Op_map_any;
  u->mr[1] = q7_umword_t(order) << Order_shift | Fpage_memory;
  receive_window(u, window, window_order, Rights_rwx);
  q7_msgtag_t const r = Q7::call(Q7::Cap(pager), q7_msgtag(Proto_pager, 2, 0, 0), u).tag;
  if (ipc_failed(r, u))
    return Err_ipc;
  if (q7_msgtag_items(r) != 1)
    return Err_no_item;
  *address = u->mr[0] & ~Addr(Page_mask);
  return 0;
}

}
