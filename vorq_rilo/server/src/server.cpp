/*
 * Fills the receive slots once at construction and tells which buffer demands they can meet.
 */
#include "server.h"

#include "q7/cap_alloc.h"
#include "q7/dbg.h"

namespace Rilo {

namespace {

Vorq::Dbg const svr{ Loop_hooks::Svr_mask, "vorq_rilo", "svr" };

}

void Loop_hooks::print_request(q7_ipc_result const &r) const
{
  svr.printf("request: tag=0x%lx proto=%ld obj=0x%lx\n", (unsigned long)r.tag,
             long(q7_msgtag_label(r.tag)), (unsigned long)r.label);
}

Rilo_br_manager::Rilo_br_manager()
{
  // Without an allocator the slots become default capabilities.
  for (auto &s : _slot)
    s = Vorq::cap_alloc ? Vorq::cap_alloc->alloc() : Q7::Cap();
}

long Rilo_br_manager::alloc_buffer_demand(Q7::Type_info::Demand_t const &d)
{
  // Three capabilities give -22, as does any demand for flags, memory or ports.
  return d.caps <= Slots && !d.flags && !d.mem && !d.ports ? 0 : -22;
}

Q7::Cap Rilo_br_manager::get_rcv_cap(int index) const
{
  return index >= 0 && index < int(Slots) ? _slot[index] : Q7::Cap();
}


}
