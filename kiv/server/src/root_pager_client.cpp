/*
 * Each request puts an opcode and its arguments into the message registers, opens a receive window
 * in the buffer registers and calls the pager. The reply arrives in the same message registers, so
 * every request is filled in afresh and the reply is read before the next one. The error state and
 * item count are checked before a mapping counts as made.
 */
#include "root_pager_client.h"

#include "q7/ipc.h"

namespace Kiv {

namespace {

enum : q7_umword_t
{
  Op_map_any = 0xffffff90,
  Op_map_kip = 0xffffffa0,
  Op_map_io_cached = 0xffffff80,
  Op_map_io_uncached = 0xffffff70,
  Error_retry = 6,            // the error word (bit 3 aside) of a piece to send again
  Error_ignored_bit = 0x8,
  Large = 0x200000,
  Rcv_window = 0x8,           // BR1: a memory window follows
  Fpage_memory = 0x10,
  Rights_rx = 5,
  Rights_rwx = 7,
  Order_shift = 6,
  Page_mask = 0xfff,
};

enum : int { Proto_pager = -6, Err_unaligned = -1, Err_ipc = -2, Err_no_item = -3 };
enum : unsigned { Page_order = 12, Large_order = 21 };

q7_umword_t window_fpage(Addr base, unsigned order, unsigned rights)
{
  // From order 32 on the base is zero, which also avoids shifting a 32-bit Addr by its full width
  // or more.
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
  // The window gives the high bits and the reply the low ones: a window at 0x80000000 of order 20
  // and a reply of 0x12345000 give 0x80045000.
  Addr const base = window_order >= 32 ? 0 : window & ~((Addr(1) << window_order) - 1);
  Addr const offset = window_order >= 32 ? u->mr[0] : u->mr[0] & ((Addr(1) << window_order) - 1);
  return (base + offset) & ~Addr(Page_mask);
}

int varda0_map_any_page(q7_umword_t pager, Addr window, unsigned window_order, Addr *address,
                        unsigned order, q7_utcb *u)
{
  u->mr[0] = Op_map_any;
  // Only the order is filled in; the address bits stay zero, as any free block will do.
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

int varda0_map_iomem(q7_umword_t pager, Addr phys, Addr virt, Addr size, bool cached, q7_utcb *u)
{
  if ((phys | virt | size) & Page_mask)
    return Err_unaligned;
  // One bit set below 2 MiB in either address or the size forces pages: a size of 0x201000 takes
  // 513 calls.
  unsigned const order = (phys | virt | size) & (Large - 1) ? Page_order : Large_order;
  Addr const piece = Addr(1) << order;
  // Only a mapped piece advances done, so a retry sends the same piece again. A size of zero
  // succeeds without a call, and an error leaves the earlier pieces mapped.
  for (Addr done = 0; done < size;)
    {
      u->mr[0] = cached ? Op_map_io_cached : Op_map_io_uncached;
      u->mr[1] = window_fpage(phys + done, order, Rights_rwx);
      receive_window(u, virt + done, order, Rights_rwx);
      q7_msgtag_t const r = Q7::call(Q7::Cap(pager), q7_msgtag(Proto_pager, 2, 0, 0), u).tag;
      // This test must precede ipc_failed, which could end the whole mapping on a retry. With bit
      // 3 ignored, error words 6 and 14 both repeat the piece.
      if (q7_msgtag_has_error(r) && (u->error & ~q7_umword_t(Error_ignored_bit)) == Error_retry)
        continue;
      if (ipc_failed(r, u))
        return Err_ipc;
      if (!q7_msgtag_items(r))
        return Err_no_item;
      done += piece;
    }
  return 0;
}

}
