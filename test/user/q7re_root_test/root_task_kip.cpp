// The root task's KIP: no loader hands it over, so the start code asks
// the root pager for it through the pager gate before the C library starts
// (the KIP clock is a routine in it). Nothing here may use the C library.

#include "q7/ipc.h"
#include "q7/kip_clock.h"

namespace {

enum : q7_umword_t
{
  Pager_cap = 0x4000,
  Pager_request = 0xffffff00,
  Map_kip = 0xa0,
  Rcv_window = 0x8,                   // a memory receive window follows
  Rcv_everything = (32 << 6) | 0x10,  // the whole address space, one to one
};

enum : long { Proto_pager = -6 };

}

// Before the C library: maps the KIP one to one where the root pager has
// it; the default address stays when the request fails.
extern "C" void root_task_prepare()
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = Pager_request | Map_kip;
  u->mr[1] = 0;
  u->br[0] = 0;
  u->br[1] = Rcv_window;
  u->br[2] = Rcv_everything;
  u->br[3] = 0;
  q7_msgtag_t const r = Q7::call(Q7::Cap(Pager_cap), q7_msgtag(Proto_pager, 2, 0, 0), u).tag;
  if (!Q7::reply_failure(r, u) && q7_msgtag_items(r) == 1)
    q7_kip_address = u->mr[0] & Q7_FPAGE_BASE_MASK;
}
