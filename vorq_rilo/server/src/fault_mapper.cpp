#include "fault_mapper.h"

#include "q7/ipc.h"
#include "q7/re/dataspace.h"

namespace Rilo {

namespace {

enum : q7_umword_t
{
  Rcv_memory = 0x8,            // BR1: a memory receive window follows
  Whole_space_window = 0xfd0,  // BR2: that window, all of the address space
};

// The root task's map answers as a pager: the reply's label is the
// result, the mapping it sends lands anywhere in the task.
long forward(Q7::Cap pager, Map_plan const &plan)
{
  q7_utcb *u = q7_current_utcb();
  u->mr[0] = plan.forward[0];
  u->mr[1] = plan.forward[1];
  u->br[0] = 0;
  u->br[1] = Rcv_memory;
  u->br[2] = Whole_space_window;
  u->br[3] = 0;
  q7_msgtag_t const r = Q7::call(pager, q7_msgtag(Label_page_fault, 2, 0, 0), u).tag;
  return Q7::result_code(r, u);
}

}

long Loader_mapper::map(Fault_region const &region, std::uint32_t fault_word, bool write)
{
  Map_plan const plan = plan_map(region, fault_word, write);
  Q7::Cap const memory(region.memory);
  switch (plan.kind) {
  case Map_plan::Refuse:
    return plan.error;
  case Map_plan::Forward:
    return forward(memory, plan);
  case Map_plan::Map:
    break;
  }
  unsigned order = plan.order;
  return Vorq::Dataspace(memory).map(plan.offset, &order, plan.rights, plan.page, Q7::Cap());
}

}
